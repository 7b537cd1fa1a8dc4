/*
 * Registers, removes and queries per-user systemd services by calling the user manager over D-Bus
 * and writing unit files from definitions in the resources folder. Registration is a chain of
 * awaited steps: look for a mask, write the file in the background, enable, reload, start, and
 * undo if the start fails. Starts and stops go through runJob, whose result arrives separately:
 * onJobRemoved stores it in m_finishedJobs and waitForJob finds it there by job path. Only
 * status() blocks its caller. The object may be destroyed during a wait, so coroutines that use
 * members afterwards check a QPointer first.
 */
#include "platform/linux/SystemdLoginItems.h"

#include "core/BackgroundJobs.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <QCoroDBus>
#include <QCoroFuture>
#include <QCoroSignal>

namespace {

const QString kService = QStringLiteral("org.freedesktop.systemd1");
const QString kPath = QStringLiteral("/org/freedesktop/systemd1");
const QString kManager = QStringLiteral("org.freedesktop.systemd1.Manager");
const QString kNoSuchUnit = QStringLiteral("org.freedesktop.systemd1.NoSuchUnit");
const QString kFileNotFound = QStringLiteral("org.freedesktop.DBus.Error.FileNotFound");
const QString kToolPlaceholder = QStringLiteral("@MOKU_MCP@");
/// How many finished jobs are remembered until their waiter collects them.
constexpr qsizetype kFinishedJobsKept = 64;

QDBusMessage managerCall(const QString &method)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManager, method);
    // The user manager is either running already (it started the bus) or
    // not there at all. Asking the bus to start it only runs a placeholder
    // that fails, or waits out the call's whole timeout for a name that
    // never appears; without auto-start an absent manager is an immediate
    // ServiceUnknown error.
    call.setAutoStartService(false);
    return call;
}

// An invalid message counts as a failure too, not just an error reply.
bool isError(const QDBusMessage &reply)
{
    return reply.type() != QDBusMessage::ReplyMessage;
}

// Falls back from the message to the error name to a fixed text, so the sentences built from it
// never end in an empty reason.
QString errorText(const QDBusMessage &reply)
{
    if (reply.type() == QDBusMessage::ErrorMessage && !reply.errorMessage().isEmpty())
        return reply.errorMessage();
    if (!reply.errorName().isEmpty())
        return reply.errorName();
    return QStringLiteral("no answer from the systemd user manager");
}

// Callers treat these errors as "nothing there" instead of a failure: status() then looks for the
// definition, and disableAndReload can ignore them.
bool isMissingUnit(const QDBusMessage &reply)
{
    return reply.errorName() == kNoSuchUnit || reply.errorName() == kFileNotFound;
}

QString templatePath(const QString &resourcesDir, const QString &unit)
{
    return QDir(resourcesDir).filePath(unit + QStringLiteral(".in"));
}

/// Writes the unit file for `unit` into `unitDir` from its definition in the
/// resources folder, pointing it at the helper tool. Blocking: background only.
std::optional<QString> installUnitFile(const SystemdLoginItemsOptions &options,
                                       const QString &unitDir, const QString &unit)
{
    // An unset locator is handled like a program that was not found.
    const std::optional<QString> tool =
        options.locateProgram ? options.locateProgram() : std::nullopt;
    if (!tool)
        return options.programMissingText;
    // The path is checked before any file is touched, so a refused path leaves an already
    // installed unit as it was.
    const std::optional<QString> executable = SystemdLoginItems::quotedExecutable(*tool);
    if (!executable) {
        return QStringLiteral(
                   "The watch agent can't run moku-mcp from \u201c%1\u201d: systemd does "
                   "not accept quotes, backslashes or control characters in that path.")
            .arg(*tool);
    }

    QFile definition(templatePath(options.resourcesDir, unit));
    if (!definition.open(QIODevice::ReadOnly))
        return QStringLiteral("The watch agent's definition %1 is missing.")
            .arg(definition.fileName());
    QString text = QString::fromUtf8(definition.readAll());
    // Without the placeholder the unit would be installed with no reference to the located tool.
    if (!text.contains(kToolPlaceholder))
        return QStringLiteral("The watch agent's definition %1 is damaged.")
            .arg(definition.fileName());
    text.replace(kToolPlaceholder, *executable);

    if (!QDir().mkpath(unitDir))
        return QStringLiteral("The folder %1 couldn't be created.").arg(unitDir);
    // A link in our place (systemctl link) is replaced, never written through.
    const QString unitPath = QDir(unitDir).filePath(unit);
    // A mask in this folder is such a link too (to /dev/null), so registerAgent has to look for
    // one before it gets here.
    if (QFileInfo(unitPath).isSymLink() && !QFile::remove(unitPath))
        return QStringLiteral("The link %1 couldn't be replaced.").arg(unitPath);
    // QSaveFile puts the new content in place only on commit, so a failed write leaves the
    // previous unit file intact.
    QSaveFile file(unitPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
        return QStringLiteral("The watch agent couldn't be written to %1: %2")
            .arg(file.fileName(), file.errorString());
    return std::nullopt;
}

} // namespace

SystemdLoginItems::SystemdLoginItems(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options))
{
    qDBusRegisterMetaType<QDBusObjectPath>();
    // The slot's parameter types must match the signal's D-Bus signature, or nothing is delivered.
    // The connection lasts as long as the object; signals that no job waits for are dropped in
    // onJobRemoved.
    m_options.bus.connect(kService, kPath, kManager, QStringLiteral("JobRemoved"), this,
                          SLOT(onJobRemoved(uint, QDBusObjectPath, QString, QString)));
}

SystemdLoginItems::~SystemdLoginItems() = default;

QString SystemdLoginItems::unitNameForAgent(const QString &agentName)
{
    // "com.example.watch.plist" becomes "com.example.watch.service". The name goes into file
    // paths, so slashes are excluded and the first character must be a letter or digit. An empty
    // result means the name is refused, and callers must check for it.
    static const QRegularExpression pattern(
        QStringLiteral("^([A-Za-z0-9][A-Za-z0-9._-]{0,200})\\.plist$"));
    const QRegularExpressionMatch match = pattern.match(agentName);
    if (!match.hasMatch())
        return QString();
    return match.captured(1) + QStringLiteral(".service");
}

int SystemdLoginItems::statusForUnitFileState(const QString &state)
{
    // Runtime variants count like the persistent ones, so an agent enabled only until the next
    // boot still reads as Enabled.
    if (state == QLatin1String("enabled") || state == QLatin1String("enabled-runtime"))
        return Enabled;
    if (state == QLatin1String("disabled") || state == QLatin1String("linked") ||
        state == QLatin1String("linked-runtime"))
        return NotRegistered;
    // A mask is the user's decision; registerAgent refuses to go on when it sees this status.
    if (state == QLatin1String("masked") || state == QLatin1String("masked-runtime"))
        return RequiresApproval;
    if (state == QLatin1String("bad") || state == QLatin1String("invalid"))
        return NotFound;
    // States without a counterpart here, such as "static", give the same -1 that status() returns
    // when the manager can't be asked.
    return -1;
}

std::optional<QString> SystemdLoginItems::quotedExecutable(const QString &path)
{
    // Comparing with the cleaned path refuses forms such as "/opt/../tool" or "/opt//tool".
    // Invalid UTF-16 is refused because it would not survive the conversion to UTF-8 when the unit
    // is written.
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || QDir::cleanPath(path) != path ||
        !path.isValidUtf16())
        return std::nullopt;
    for (const QChar c : path) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == u'"' || c == u'\\' || c == u'\'')
            return std::nullopt;
    }
    QString quoted = path;
    // The path /opt/50% off/tool ends up as "/opt/50%% off/tool", where the quotes keep the space
    // inside one word.
    quoted.replace(u'%', QStringLiteral("%%")); // "%" starts a specifier
    return u'"' + quoted + u'"';
}

QString SystemdLoginItems::unitDir() const
{
    if (!m_options.unitDir.isEmpty())
        return m_options.unitDir;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/systemd/user");
}

int SystemdLoginItems::status(const QString &agentName)
{
    const QString unit = unitNameForAgent(agentName);
    if (unit.isEmpty())
        return NotFound;
    QDBusMessage call = managerCall(QStringLiteral("GetUnitFileState"));
    call << unit;
    // Blocks the calling thread until the manager answers or statusTimeout runs out.
    const QDBusMessage reply =
        m_options.bus.call(call, QDBus::Block, int(m_options.statusTimeout.count()));
    if (isError(reply)) {
        // The manager doesn't know a unit that was never installed. If its definition exists it
        // can still be registered; otherwise there is nothing to register.
        if (isMissingUnit(reply))
            return QFileInfo(templatePath(m_options.resourcesDir, unit)).isFile() ? NotRegistered
                                                                                  : NotFound;
        return -1;
    }
    // A reply without arguments yields an empty string here and so ends as -1, not as a crash.
    return statusForUnitFileState(reply.arguments().value(0).toString());
}

QCoro::Task<QDBusMessage> SystemdLoginItems::callManager(QDBusMessage call)
{
    // Members are used only before the wait, so no QPointer is needed. A failed call comes back as
    // an error message, which callers detect with isError.
    const QDBusPendingCall pending = m_options.bus.asyncCall(call);
    co_return co_await pending;
}

void SystemdLoginItems::onJobRemoved(uint, const QDBusObjectPath &job, const QString &,
                                     const QString &result)
{
    if (m_jobsAwaited == 0)
        return;
    // The result is stored before the signal is emitted, so a woken waiter finds it. Storing it
    // also covers a job that ends before its waiter has started to look.
    m_finishedJobs.append({job.path(), result});
    // The 65th entry pushes out the oldest one, which bounds the list while jobs of other units
    // finish during a wait.
    if (m_finishedJobs.size() > kFinishedJobsKept)
        m_finishedJobs.removeFirst();
    Q_EMIT jobFinished();
}

QCoro::Task<std::optional<QString>> SystemdLoginItems::waitForJob(QString jobPath)
{
    QPointer<SystemdLoginItems> self(this);
    const QDeadlineTimer deadline(m_options.jobTimeout);
    // jobFinished doesn't say which job ended, so each wake-up searches the list again. Nothing
    // returns to the event loop between the search and the wait, so no signal is lost in between.
    for (;;) {
        // Entries stay until nobody waits any more: two requests that systemd
        // merged into one job both wait for the same path.
        for (const auto &[path, result] : std::as_const(m_finishedJobs)) {
            if (path == jobPath)
                co_return result;
        }
        // Checked after the list, so a result that arrived just before the deadline still counts.
        if (deadline.hasExpired())
            co_return std::nullopt;
        // Only the time left is waited, so signals for other jobs don't extend the limit. The
        // minimum of 1 ms covers a deadline that passes right after the check above.
        co_await qCoro(this, &SystemdLoginItems::jobFinished,
                       std::chrono::milliseconds(qMax<qint64>(1, deadline.remainingTime())));
        if (!self)
            co_return std::nullopt;
    }
}

QCoro::Task<SystemdLoginItems::JobOutcome> SystemdLoginItems::runJob(QString method, QString unit)
{
    QPointer<SystemdLoginItems> self(this);
    // The manager sends job signals only to subscribed clients. Listening
    // starts before the job is queued, so its end cannot slip past.
    ++m_jobsAwaited;
    co_await callManager(managerCall(QStringLiteral("Subscribe")));
    if (!self)
        co_return JobOutcome{};
    QDBusMessage call = managerCall(method);
    // In "replace" mode a conflicting job already queued for the unit is replaced instead of
    // making this request fail.
    call << unit << QStringLiteral("replace");
    const QDBusMessage reply = co_await callManager(call);
    if (!self)
        co_return JobOutcome{};

    JobOutcome outcome;
    if (isError(reply)) {
        outcome.kind = isMissingUnit(reply) ? JobOutcome::NoSuchUnit : JobOutcome::Failed;
        outcome.description = errorText(reply);
    } else {
        // The manager answers as soon as the job is queued. The returned path identifies the job
        // in the later JobRemoved signal.
        const QString jobPath = reply.arguments().value(0).value<QDBusObjectPath>().path();
        const std::optional<QString> result = co_await waitForJob(jobPath);
        if (!self)
            co_return JobOutcome{};
        if (result == QLatin1String("done")) {
            outcome.kind = JobOutcome::Done;
        } else if (result) {
            // Here and on a timeout the kind keeps its default; only the description tells the two
            // cases apart.
            outcome.description = QStringLiteral("systemd job result: %1").arg(*result);
        } else {
            outcome.description = QStringLiteral("systemd did not finish the job in time");
        }
    }
    // Balances the increment above. The earlier returns skip it only because the object, and the
    // counter with it, is gone.
    --m_jobsAwaited;
    // With two jobs awaited, the first to finish leaves the list alone, since the other may still
    // need an entry in it.
    if (m_jobsAwaited == 0)
        m_finishedJobs.clear();
    co_await callManager(managerCall(QStringLiteral("Unsubscribe")));
    co_return outcome;
}

// Returns nullopt on success and also when the object was destroyed meanwhile. The unit file
// itself is not deleted here.
QCoro::Task<std::optional<QString>> SystemdLoginItems::disableAndReload(QString unit,
                                                                        bool missingIsFine)
{
    QPointer<SystemdLoginItems> self(this);
    QDBusMessage disable = managerCall(QStringLiteral("DisableUnitFiles"));
    // The false asks for the persistent configuration to be changed, not the runtime one that is
    // lost at reboot.
    disable << QStringList{unit} << false;
    const QDBusMessage disabled = co_await callManager(disable);
    if (!self)
        co_return std::nullopt;
    // With missingIsFine, a unit that is already gone counts as disabled, and the reload still
    // follows.
    if (isError(disabled) && !(missingIsFine && isMissingUnit(disabled))) {
        co_return QStringLiteral("The watch agent couldn't be disabled: %1")
            .arg(errorText(disabled));
    }
    const QDBusMessage reloaded = co_await callManager(managerCall(QStringLiteral("Reload")));
    if (!self)
        co_return std::nullopt;
    if (isError(reloaded))
        co_return QStringLiteral("systemd couldn't reload its units: %1").arg(errorText(reloaded));
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> SystemdLoginItems::registerAgent(QString agentName)
{
    QPointer<SystemdLoginItems> self(this);
    const QString unit = unitNameForAgent(agentName);
    if (unit.isEmpty())
        co_return QStringLiteral("There is no login item named \u201c%1\u201d.").arg(agentName);

    // A unit the user has masked stays blocked: its mask is never overwritten.
    QDBusMessage stateCall = managerCall(QStringLiteral("GetUnitFileState"));
    stateCall << unit;
    const QDBusMessage state = co_await callManager(stateCall);
    if (!self)
        co_return std::nullopt;
    // An error is deliberately let through: a unit that was never installed has no state yet, and
    // first registration must get past this point.
    if (!isError(state) &&
        statusForUnitFileState(state.arguments().value(0).toString()) == RequiresApproval) {
        co_return QStringLiteral(
            "The watch agent is masked in systemd. Allow it with "
            "\u201csystemctl --user unmask %1\u201d and start the runner again.")
            .arg(unit);
    }

    // The background job works on copies, so it never reads members of an object that may be
    // destroyed while it runs.
    const SystemdLoginItemsOptions options = m_options;
    const QString dir = unitDir();
    // Started in a statement of its own: GCC 12 destroys a lambda written
    // inside a co_await expression twice.
    QFuture<std::optional<QString>> installing =
        runInBackground([options, dir, unit] { return installUnitFile(options, dir, unit); });
    const std::optional<QString> installFailure = co_await installing;
    if (installFailure || !self)
        co_return installFailure;

    QDBusMessage enable = managerCall(QStringLiteral("EnableUnitFiles"));
    // The flags mean persistent rather than runtime, and force, which replaces conflicting links.
    enable << QStringList{unit} << false << true;
    const QDBusMessage enabled = co_await callManager(enable);
    if (!self)
        co_return std::nullopt;
    if (isError(enabled))
        co_return QStringLiteral("The watch agent couldn't be enabled: %1").arg(errorText(enabled));
    if (!enabled.arguments().value(0).toBool())
        co_return QStringLiteral("The watch agent's definition has no [Install] section.");

    // Has to come before the start, or the manager could run an older version of the unit it had
    // already loaded.
    const QDBusMessage reloaded = co_await callManager(managerCall(QStringLiteral("Reload")));
    if (!self)
        co_return std::nullopt;
    if (isError(reloaded))
        co_return QStringLiteral("systemd couldn't reload its units: %1").arg(errorText(reloaded));

    const JobOutcome started = co_await runJob(QStringLiteral("StartUnit"), unit);
    if (!self || started.kind == JobOutcome::Done)
        co_return std::nullopt;
    // A unit that cannot start is not left registered, nor waiting for an
    // automatic restart.
    co_await runJob(QStringLiteral("StopUnit"), unit);
    if (!self)
        co_return std::nullopt;
    // The outcome is ignored so that the message below reports the original start failure, not a
    // problem while cleaning up.
    co_await disableAndReload(unit, true);
    co_return QStringLiteral("The watch agent couldn't be started (%1). Its log: "
                             "\u201cjournalctl --user -u %2\u201d.")
        .arg(started.description, unit);
}

QCoro::Task<std::optional<QString>> SystemdLoginItems::unregisterAgent(QString agentName)
{
    QPointer<SystemdLoginItems> self(this);
    const QString unit = unitNameForAgent(agentName);
    if (unit.isEmpty())
        co_return QStringLiteral("There is no login item named \u201c%1\u201d.").arg(agentName);

    const JobOutcome stopped = co_await runJob(QStringLiteral("StopUnit"), unit);
    if (!self)
        co_return std::nullopt;
    // An unknown unit has nothing to stop, so NoSuchUnit goes on to the disable step. Failed ends
    // here, before anything is disabled.
    if (stopped.kind == JobOutcome::Failed)
        co_return QStringLiteral("The watch agent couldn't be stopped (%1).")
            .arg(stopped.description);
    co_return co_await disableAndReload(unit, true);
}
