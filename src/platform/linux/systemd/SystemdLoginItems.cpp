#include "platform/linux/systemd/SystemdLoginItems.h"

#include "core/BackgroundJobs.h"
#include "platform/linux/systemd/SystemdLog.h"
#include "platform/linux/systemd/SystemdUnitFile.h"
#include "platform/linux/systemd/SystemdUnitFileChange.h"

#include "SystemdManagerProxy.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <QCoroDBus>
#include <QCoroFuture>
#include <QCoroSignal>

#include <memory>

namespace {

const QString kService = QStringLiteral("org.freedesktop.systemd1");
const QString kPath = QStringLiteral("/org/freedesktop/systemd1");
const QString kManager = QStringLiteral("org.freedesktop.systemd1.Manager");
const QString kNoSuchUnit = QStringLiteral("org.freedesktop.systemd1.NoSuchUnit");
const QString kFileNotFound = QStringLiteral("org.freedesktop.DBus.Error.FileNotFound");
const QString kReplace = QStringLiteral("replace");
/// How many finished jobs are remembered until their waiter collects them.
constexpr qsizetype kFinishedJobsKept = 64;

/// The bus daemon's GetNameOwner for the manager's well-known name. The one
/// hand-built message: the bus daemon's own interface, asked so that no call
/// to the manager ever names the well-known name (see SystemdManager).
QDBusMessage managerOwnerQuery()
{
    QDBusMessage query = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
    query << kService;
    return query;
}

QString errorText(const QDBusError &error)
{
    if (!error.message().isEmpty())
        return error.message();
    if (!error.name().isEmpty())
        return error.name();
    return QStringLiteral("no answer from the systemd user manager");
}

bool isMissingUnit(const QDBusError &error)
{
    return error.name() == kNoSuchUnit || error.name() == kFileNotFound;
}

} // namespace

/// The user manager as one operation talks to it: the generated proxy,
/// addressed to the unique bus name that the manager had when the operation
/// began. The user manager is either running already (it started the bus) or
/// not there at all; a call to the well-known name would ask the bus to start
/// it, which only runs a placeholder that fails or waits out the call's whole
/// timeout for a name that never appears. QDBusAbstractInterface cannot turn
/// that auto-start off, but a message to a unique name is never auto-started.
/// When no manager runs, every call completes at once with the lookup's error.
class SystemdManager
{
public:
    SystemdManager(const QDBusConnection &bus, const QDBusMessage &owner)
    {
        if (owner.type() == QDBusMessage::ReplyMessage && !owner.arguments().isEmpty()) {
            m_proxy = std::make_shared<SystemdManagerProxy>(
                owner.arguments().constFirst().toString(), kPath, bus);
        } else {
            m_unreachable =
                owner.type() == QDBusMessage::ErrorMessage
                    ? owner
                    : QDBusMessage::createError(QDBusError::NoReply, errorText(QDBusError(owner)));
        }
    }

    /// Calls `method` of the proxy; an already failed reply when the manager
    /// could not be reached.
    template <typename... Results, typename... Params, typename... Args>
    QDBusPendingReply<Results...>
    call(QDBusPendingReply<Results...> (SystemdManagerProxy::*method)(Params...),
         Args &&...args) const
    {
        if (!m_proxy)
            return QDBusPendingCall::fromCompletedCall(m_unreachable);
        return (m_proxy.get()->*method)(std::forward<Args>(args)...);
    }

    /// The manager's unique name, or why it could not be reached.
    QString describe() const
    {
        return m_proxy ? m_proxy->service()
                       : QStringLiteral("unreachable: ") + errorText(QDBusError(m_unreachable));
    }

    /// Longest wait of each call.
    void setTimeout(std::chrono::milliseconds timeout)
    {
        if (m_proxy)
            m_proxy->setTimeout(int(qMax<qint64>(1, timeout.count())));
    }

private:
    std::shared_ptr<SystemdManagerProxy> m_proxy;
    QDBusMessage m_unreachable;
};

SystemdLoginItems::SystemdLoginItems(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options))
{
    qDBusRegisterMetaType<QDBusObjectPath>();
    qDBusRegisterMetaType<SystemdUnitFileChange>();
    qDBusRegisterMetaType<SystemdUnitFileChanges>();
}

QDBusConnection SystemdLoginItems::bus() const
{
    return m_options.bus ? *m_options.bus : QDBusConnection::sessionBus();
}

void SystemdLoginItems::followJobs()
{
    if (m_followingJobs)
        return;
    m_followingJobs = true;
    // A match rule: the signal is followed from whichever process owns the
    // well-known name, across restarts of the manager.
    bus().connect(kService, kPath, kManager, QStringLiteral("JobRemoved"), this,
                  SLOT(onJobRemoved(uint, QDBusObjectPath, QString, QString)));
}

SystemdLoginItems::~SystemdLoginItems() = default;

LoginItemsService::Status SystemdLoginItems::statusForUnitFileState(const QString &state)
{
    if (state == QLatin1String("enabled") || state == QLatin1String("enabled-runtime"))
        return Status::Enabled;
    if (state == QLatin1String("disabled") || state == QLatin1String("linked") ||
        state == QLatin1String("linked-runtime"))
        return Status::NotRegistered;
    if (state == QLatin1String("masked") || state == QLatin1String("masked-runtime"))
        return Status::RequiresApproval;
    if (state == QLatin1String("bad") || state == QLatin1String("invalid"))
        return Status::NotFound;
    return Status::Unknown;
}

QString SystemdLoginItems::unitDir() const
{
    if (!m_options.unitDir.isEmpty())
        return m_options.unitDir;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/systemd/user");
}

SystemdLoginItems::UnitFileState SystemdLoginItems::unitFileState(const QString &agentName)
{
    UnitFileState out;
    out.unit = systemdUnitFile::unitNameForAgent(agentName);
    if (out.unit.isEmpty()) {
        out.error = QStringLiteral("no unit for this agent");
        return out;
    }
    // The lookup and the call share one deadline.
    const QDeadlineTimer deadline(m_options.statusTimeout);
    const QDBusConnection connection = bus();
    const QDBusMessage owner = connection.call(managerOwnerQuery(), QDBus::Block,
                                               int(qMax<qint64>(1, deadline.remainingTime())));
    SystemdManager manager(connection, owner);
    manager.setTimeout(std::chrono::milliseconds(deadline.remainingTime()));
    QDBusPendingReply<QString> state =
        manager.call(&SystemdManagerProxy::GetUnitFileState, out.unit);
    state.waitForFinished();
    if (!state.isError()) {
        out.state = state.value();
        qCDebug(lcSystemd).noquote() << "GetUnitFileState" << out.unit << "->" << *out.state;
    } else if (isMissingUnit(state.error())) {
        out.missing = true;
        qCDebug(lcSystemd).noquote() << "GetUnitFileState" << out.unit << "-> no such unit";
    } else {
        out.error = errorText(state.error());
        qCDebug(lcSystemd).noquote() << "GetUnitFileState" << out.unit << "failed:" << out.error;
    }
    return out;
}

LoginItemsService::Status SystemdLoginItems::status(const QString &agentName)
{
    return statusOf(unitFileState(agentName));
}

LoginItemsService::Status SystemdLoginItems::statusOf(const UnitFileState &read) const
{
    if (read.unit.isEmpty())
        return Status::NotFound;
    if (read.missing)
        return QFileInfo(systemdUnitFile::definitionPath(m_options.resourcesDir, read.unit))
                       .isFile()
                   ? Status::NotRegistered
                   : Status::NotFound;
    if (!read.state)
        return Status::Unknown;
    return statusForUnitFileState(*read.state);
}

QCoro::Task<SystemdManager> SystemdLoginItems::reachManager()
{
    const QDBusConnection connection = bus();
    const QDBusPendingCall lookup = connection.asyncCall(managerOwnerQuery());
    const QDBusMessage owner = co_await lookup;
    co_return SystemdManager(connection, owner);
}

void SystemdLoginItems::onJobRemoved(uint, const QDBusObjectPath &job, const QString &,
                                     const QString &result)
{
    if (m_jobsAwaited == 0)
        return;
    m_finishedJobs.append({job.path(), result});
    if (m_finishedJobs.size() > kFinishedJobsKept)
        m_finishedJobs.removeFirst();
    Q_EMIT jobFinished();
}

QCoro::Task<std::optional<QString>> SystemdLoginItems::waitForJob(QString jobPath)
{
    const JobScope::Job job = m_jobs.begin();
    const QDeadlineTimer deadline(m_options.jobTimeout);
    for (;;) {
        // Entries stay until nobody waits any more: two requests that systemd
        // merged into one job both wait for the same path.
        for (const auto &[path, result] : std::as_const(m_finishedJobs)) {
            if (path == jobPath)
                co_return result;
        }
        if (deadline.hasExpired())
            co_return std::nullopt;
        co_await qCoro(this, &SystemdLoginItems::jobFinished,
                       std::chrono::milliseconds(qMax<qint64>(1, deadline.remainingTime())));
        if (!job.ownerAlive())
            co_return std::nullopt;
    }
}

QCoro::Task<SystemdLoginItems::JobOutcome> SystemdLoginItems::runJob(SystemdManager manager,
                                                                     JobKind kind, QString unit)
{
    const JobScope::Job job = m_jobs.begin();
    // The manager sends job signals only to subscribed clients. Listening
    // starts before the job is queued, so its end cannot slip past.
    followJobs();
    ++m_jobsAwaited;
    QDBusPendingReply<> subscribed = manager.call(&SystemdManagerProxy::Subscribe);
    co_await subscribed;
    if (!job.ownerAlive())
        co_return JobOutcome{};
    QDBusPendingReply<QDBusObjectPath> queued =
        kind == JobKind::Start ? manager.call(&SystemdManagerProxy::StartUnit, unit, kReplace)
                               : manager.call(&SystemdManagerProxy::StopUnit, unit, kReplace);
    co_await queued;
    if (!job.ownerAlive())
        co_return JobOutcome{};

    JobOutcome outcome;
    const char *const call = kind == JobKind::Start ? "StartUnit" : "StopUnit";
    if (queued.isError()) {
        outcome.kind = isMissingUnit(queued.error()) ? JobOutcome::NoSuchUnit : JobOutcome::Failed;
        outcome.description = errorText(queued.error());
        qCDebug(lcSystemd).noquote() << call << unit << "failed:" << outcome.description;
    } else {
        qCDebug(lcSystemd).noquote() << call << unit << "queued job" << queued.value().path();
        const std::optional<QString> result = co_await waitForJob(queued.value().path());
        if (!job.ownerAlive())
            co_return JobOutcome{};
        qCDebug(lcSystemd).noquote()
            << call << unit << "job result:" << result.value_or(QStringLiteral("none in time"));
        if (result == QLatin1String("done")) {
            outcome.kind = JobOutcome::Done;
        } else if (result) {
            outcome.description = QStringLiteral("systemd job result: %1").arg(*result);
        } else {
            outcome.description = QStringLiteral("systemd did not finish the job in time");
        }
    }
    --m_jobsAwaited;
    if (m_jobsAwaited == 0)
        m_finishedJobs.clear();
    QDBusPendingReply<> unsubscribed = manager.call(&SystemdManagerProxy::Unsubscribe);
    co_await unsubscribed;
    co_return outcome;
}

QCoro::Task<WriteResult> SystemdLoginItems::reload(SystemdManager manager)
{
    QDBusPendingReply<> reloaded = manager.call(&SystemdManagerProxy::Reload);
    co_await reloaded;
    qCDebug(lcSystemd).noquote() << "Reload"
                                 << (reloaded.isError()
                                         ? QStringLiteral("failed: ") + errorText(reloaded.error())
                                         : QStringLiteral("done"));
    if (reloaded.isError())
        co_return WriteResult::failure(QStringLiteral("systemd couldn't reload its units: %1")
                                           .arg(errorText(reloaded.error())));
    co_return WriteResult::success();
}

QCoro::Task<WriteResult> SystemdLoginItems::disableAndReload(SystemdManager manager, QString unit,
                                                             bool missingIsFine)
{
    const JobScope::Job job = m_jobs.begin();
    QDBusPendingReply<SystemdUnitFileChanges> disabled =
        manager.call(&SystemdManagerProxy::DisableUnitFiles, QStringList{unit}, false);
    co_await disabled;
    if (!job.ownerAlive())
        co_return WriteResult::success();
    qCDebug(lcSystemd).noquote() << "DisableUnitFiles" << unit
                                 << (disabled.isError()
                                         ? QStringLiteral("failed: ") + errorText(disabled.error())
                                         : QStringLiteral("done"));
    if (disabled.isError() && !(missingIsFine && isMissingUnit(disabled.error()))) {
        co_return WriteResult::failure(QStringLiteral("The watch agent couldn't be disabled: %1")
                                           .arg(errorText(disabled.error())));
    }
    co_return co_await reload(manager);
}

QCoro::Task<WriteResult> SystemdLoginItems::registerAgent(QString agentName)
{
    const JobScope::Job job = m_jobs.begin();
    const QString unit = systemdUnitFile::unitNameForAgent(agentName);
    if (unit.isEmpty())
        co_return WriteResult::failure(
            QStringLiteral("There is no login item named \u201c%1\u201d.").arg(agentName));

    const SystemdManager manager = co_await reachManager();
    if (!job.ownerAlive())
        co_return WriteResult::success();
    qCDebug(lcSystemd).noquote() << "register" << unit << "- manager" << manager.describe();

    // A unit the user has masked stays blocked: its mask is never overwritten.
    QDBusPendingReply<QString> state = manager.call(&SystemdManagerProxy::GetUnitFileState, unit);
    co_await state;
    if (!job.ownerAlive())
        co_return WriteResult::success();
    qCDebug(lcSystemd).noquote() << "register" << unit << "- state before:"
                                 << (state.isError() ? errorText(state.error()) : state.value());
    if (!state.isError() && statusForUnitFileState(state.value()) == Status::RequiresApproval) {
        co_return WriteResult::failure(
            QStringLiteral("The watch agent is masked in systemd. Allow it with "
                           "\u201csystemctl --user unmask %1\u201d and start the runner again.")
                .arg(unit));
    }

    QFuture<WriteResult> installing =
        runInBackground([locate = m_options.locateProgram, resources = m_options.resourcesDir,
                         dir = unitDir(), unit] {
            return systemdUnitFile::write(resources, dir, unit, locate ? locate() : AgentProgram{});
        });
    const WriteResult installed = co_await installing;
    qCDebug(lcSystemd).noquote() << "register" << unit << "- unit file"
                                 << (installed.ok()
                                         ? QStringLiteral("written to ") + unitDir()
                                         : QStringLiteral("not written: ") + installed.errorText());
    if (!installed.ok() || !job.ownerAlive())
        co_return installed;

    QDBusPendingReply<bool, SystemdUnitFileChanges> enabled = manager.call(
        qOverload<const QStringList &, bool, bool>(&SystemdManagerProxy::EnableUnitFiles),
        QStringList{unit}, false, true);
    co_await enabled;
    if (!job.ownerAlive())
        co_return WriteResult::success();
    qCDebug(lcSystemd).noquote() << "EnableUnitFiles" << unit
                                 << (enabled.isError()
                                         ? QStringLiteral("failed: ") + errorText(enabled.error())
                                     : enabled.argumentAt<0>()
                                         ? QStringLiteral("done")
                                         : QStringLiteral("done, no [Install] section"));
    if (enabled.isError())
        co_return WriteResult::failure(QStringLiteral("The watch agent couldn't be enabled: %1")
                                           .arg(errorText(enabled.error())));
    if (!enabled.argumentAt<0>())
        co_return WriteResult::failure(
            QStringLiteral("The watch agent's definition has no [Install] section."));

    const WriteResult reloaded = co_await reload(manager);
    if (!reloaded.ok() || !job.ownerAlive())
        co_return reloaded;

    const JobOutcome started = co_await runJob(manager, JobKind::Start, unit);
    if (!job.ownerAlive() || started.kind == JobOutcome::Done)
        co_return WriteResult::success();
    // A unit that cannot start is not left registered, nor waiting for an
    // automatic restart.
    qCDebug(lcSystemd).noquote() << "register" << unit << "- did not start, undoing";
    co_await runJob(manager, JobKind::Stop, unit);
    if (!job.ownerAlive())
        co_return WriteResult::success();
    co_await disableAndReload(manager, unit, true);
    co_return WriteResult::failure(
        QStringLiteral("The watch agent couldn't be started (%1). Its log: "
                       "\u201cjournalctl --user -u %2\u201d.")
            .arg(started.description, unit));
}

QCoro::Task<WriteResult> SystemdLoginItems::unregisterAgent(QString agentName)
{
    const JobScope::Job job = m_jobs.begin();
    const QString unit = systemdUnitFile::unitNameForAgent(agentName);
    if (unit.isEmpty())
        co_return WriteResult::failure(
            QStringLiteral("There is no login item named \u201c%1\u201d.").arg(agentName));

    const SystemdManager manager = co_await reachManager();
    if (!job.ownerAlive())
        co_return WriteResult::success();
    qCDebug(lcSystemd).noquote() << "unregister" << unit << "- manager" << manager.describe();
    const JobOutcome stopped = co_await runJob(manager, JobKind::Stop, unit);
    if (!job.ownerAlive())
        co_return WriteResult::success();
    if (stopped.kind == JobOutcome::Failed)
        co_return WriteResult::failure(
            QStringLiteral("The watch agent couldn't be stopped (%1).").arg(stopped.description));
    co_return co_await disableAndReload(manager, unit, true);
}
