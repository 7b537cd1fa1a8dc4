#include "pairing/PairingService.h"

#include "core/BackgroundJobs.h"
#include "core/Coroutines.h"
#include "pairing/IdeTarget.h"
#include "pairing/PairingLink.h"
#include "pairing/PairingLog.h"
#include "platform/SettingsStore.h"
#include "tool/MokuCommand.h"
#include "tool/MokuMcp.h"

#include <QCoroFuture>
#include <QFutureWatcher>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

const QString kNotPaired = QStringLiteral("Not paired.");
const QString kPairedPrefix = QStringLiteral("Paired \u2713 \u2014 registered: ");
const QString kRegisteredPrefix = QStringLiteral("Registered \u2713\n");
const QString kToolNotInstalled = QStringLiteral("moku-mcp not installed.");
const QString kNotPairedYet =
    QStringLiteral("Not paired yet \u2014 pair from the VYRE app to activate.");
const QString kUnrecognizedLink = QStringLiteral("Unrecognized link: ");
const QString kLinkMissingItems = QStringLiteral("Link missing token / device / txn.");

/// Plain code-point order. QString's own operator< compares UTF-16 units,
/// which puts characters above U+FFFF before U+E000..U+FFFF; shifting the
/// units at the first difference fixes that (unpaired surrogates sort as if
/// they were paired).
bool codePointLess(const QString &a, const QString &b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if (x == y)
            continue;
        auto key = [](char16_t u) -> char32_t {
            if (u < 0xD800)
                return u;
            return u >= 0xE000 ? u - 0x800 : u + 0x2000;
        };
        return key(x) < key(y);
    }
    return a.size() < b.size();
}

/// How a run ended, for a debug line: never its text, which can echo what
/// the tool was given.
QString runOutcome(const ToolResult &run)
{
    if (run.ok())
        return QStringLiteral("ok");
    const ToolError &error = run.error();
    QString text = QStringLiteral("failed (%1 %2)").arg(error.domain).arg(error.code);
    if (error.cutOff == ToolCutOff::Deadline)
        text += QStringLiteral(", past its deadline");
    else if (error.cutOff == ToolCutOff::OutputLimit)
        text += QStringLiteral(", over the output limit");
    return text;
}

/// What a pairing or registration job ends with: the new status, or an error.
struct JobOutcome
{
    QString status;
    std::optional<QString> error;
};

/// One line per target: the trimmed output of its "register" run, or
/// "registered ID" when nothing but white space was printed.
QString registrationLine(const QString &id, const QString &output)
{
    // trimmed() removes exactly the Unicode white space and line breaks:
    // U+0009..U+000D, U+0085 and the categories Zs, Zl and Zp.
    const QString line = output.trimmed();
    return line.isEmpty() ? QStringLiteral("registered ") + id : line;
}

} // namespace

PairingService::PairingService(SettingsStore &settings, ToolPaths tools, QObject *parent)
    : QObject(parent), m_settings(settings), m_tools(std::move(tools)), m_status(kNotPaired)
{
    // Only ids of the catalogue: anything else in the file (a damaged or
    // edited one) would reach the tool as an argument. It is dropped from
    // the file at the next save.
    QSet<QString> known;
    for (const IdeTarget &target : knownTargets())
        known.insert(target.id);
    if (const std::optional<QStringList> stored = m_settings.stringArray(kRegisterTargetsKey)) {
        for (const QString &id : *stored) {
            if (known.contains(id))
                m_selectedTargets.insert(id);
        }
    }
    if (m_selectedTargets.isEmpty())
        m_selectedTargets = {kDefaultTargetId};
}

void PairingService::handleLink(const QString &link)
{
    const ParsedPairingLink parsed = parsePairingLink(link);
    // Links are logged only as the user may see them: no value of theirs.
    switch (parsed.kind) {
    case ParsedPairingLink::Kind::Accepted:
        qCDebug(lcPairing).noquote() << "link accepted:" << pairingLinkForDisplay(link);
        startPairing(parsed.values.token, parsed.values.device, parsed.values.txn);
        return;
    case ParsedPairingLink::Kind::Incomplete:
        qCDebug(lcPairing).noquote()
            << "link rejected, missing token, device or txn:" << pairingLinkForDisplay(link);
        setLastError(kLinkMissingItems);
        return;
    case ParsedPairingLink::Kind::NotOurs:
        qCDebug(lcPairing).noquote()
            << "link rejected, not a pairing link:" << pairingLinkForDisplay(link);
        // The link may carry a pairing token meant for us; never show it.
        setLastError(kUnrecognizedLink + pairingLinkForDisplay(link));
        return;
    }
}

void PairingService::startPairing(const QString &token, const QString &device, const QString &txn)
{
    setWorking(true);
    setLastError(std::nullopt);
    const QStringList targets = registrationTargets();
    qCDebug(lcPairing).noquote() << "pairing started, then registering"
                                 << targets.join(QStringLiteral(", "));
    startDetached(runPairingJob(token, device, txn, targets));
}

void PairingService::registerSelected()
{
    setWorking(true);
    setLastError(std::nullopt);
    startDetached(runRegistrationJob(registrationTargets()));
}

QCoro::Task<> PairingService::runPairingJob(QString token, QString device, QString txn,
                                            QStringList targets)
{
    const JobScope::Job job = m_jobs.begin();
    const ToolPaths tools = m_tools;
    QFuture<JobOutcome> pairing = runToolInBackground([tools, token, device, txn, targets] {
        ToolResult run = MokuCommand::activate(token, device, txn).run(tools);
        qCDebug(lcPairing).noquote() << "activation:" << runOutcome(run);
        for (qsizetype i = 0; run.ok() && i < targets.size(); ++i) {
            run = MokuCommand::registerTarget(targets[i]).run(tools);
            qCDebug(lcPairing).noquote()
                << "registration of" << targets[i] + u':' << runOutcome(run);
        }
        if (run.ok()) {
            run = MokuCommand::status().run(tools);
            qCDebug(lcPairing).noquote() << "status after pairing:" << runOutcome(run);
        }
        if (!run.ok())
            return JobOutcome{{}, run.error().description};
        // The status line is made here, in one piece: the main thread only takes it.
        return JobOutcome{
            std::move(run).takeOutput(kPairedPrefix + targets.join(QStringLiteral(", ")) + u'\n'),
            std::nullopt};
    });
    // The link waits for a free run slot until its job starts.
    setWaitingLinks(m_waitingLinks + 1);
    auto *turn = new QFutureWatcher<JobOutcome>(this);
    const auto started = [this, turn, waiting = std::make_shared<bool>(true)] {
        if (!std::exchange(*waiting, false))
            return;
        turn->deleteLater();
        setWaitingLinks(m_waitingLinks - 1);
    };
    connect(turn, &QFutureWatcherBase::started, this, started);
    connect(turn, &QFutureWatcherBase::finished, this, started);
    turn->setFuture(pairing);
    const JobOutcome result = co_await pairing;
    if (!job.ownerAlive())
        co_return; // the model is gone; nobody is left to tell

    if (!result.error)
        setStatus(result.status);
    else
        setLastError(result.error);
    setWorking(false);
}

QCoro::Task<> PairingService::runRegistrationJob(QStringList targets)
{
    const JobScope::Job job = m_jobs.begin();
    const ToolPaths tools = m_tools;
    qCDebug(lcPairing).noquote() << "registration started for"
                                 << targets.join(QStringLiteral(", "));
    QFuture<JobOutcome> registration = runToolInBackground([tools, targets] {
        QStringList lines;
        for (const QString &id : targets) {
            const ToolResult run = MokuCommand::registerTarget(id).run(tools);
            qCDebug(lcPairing).noquote() << "registration of" << id + u':' << runOutcome(run);
            if (!run.ok())
                return JobOutcome{{}, run.error().description};
            lines << registrationLine(id, run.output());
        }
        return JobOutcome{kRegisteredPrefix + lines.join(u'\n'), std::nullopt};
    });
    const JobOutcome result = co_await registration;
    if (!job.ownerAlive())
        co_return;

    if (!result.error)
        setStatus(result.status);
    else
        setLastError(result.error);
    setWorking(false);
}

QCoro::Task<> PairingService::refreshStatus()
{
    const JobScope::Job job = m_jobs.begin();
    // The tool run starts on a later turn of the event loop: the launch
    // sequence starts the runner refresh and the update check before it.
    co_await nextEventLoopTurn();
    if (!job.ownerAlive())
        co_return;
    const ToolPaths tools = m_tools;
    QFuture<QString> probe = runToolInBackground([tools] {
        // A tool that is there but refused says why, where a missing one
        // says it is not installed.
        const std::variant<QString, ToolError> tool = mokuMcpToRun(tools);
        if (const ToolError *refused = std::get_if<ToolError>(&tool)) {
            const bool found = locateMokuMcp(tools).has_value();
            qCDebug(lcPairing) << "status probe:"
                               << (found ? "tool refused" : "tool not installed");
            return found ? refused->description : kToolNotInstalled;
        }
        ToolResult run = MokuCommand::status().run(tools);
        qCDebug(lcPairing).noquote() << "status probe:" << runOutcome(run);
        if (run.ok())
            return std::move(run).takeOutput();
        // A probe the app ended tells nothing of the pairing: it says why.
        return run.error().cutOff == ToolCutOff::None ? kNotPairedYet : run.error().description;
    });
    const QString result = co_await probe;
    if (!job.ownerAlive())
        co_return;

    setStatus(result);
}

void PairingService::setTargetSelected(const QString &id, bool selected)
{
    QSet<QString> targets = m_selectedTargets;
    if (selected)
        targets.insert(id);
    else
        targets.remove(id);
    setSelectedTargets(targets);
}

void PairingService::saveSelection()
{
    QStringList ids(m_selectedTargets.cbegin(), m_selectedTargets.cend());
    std::sort(ids.begin(), ids.end(), codePointLess); // any order would do; sorted reads well
    if (const WriteResult saved = m_settings.setStringArray(kRegisterTargetsKey, ids); !saved.ok())
        setLastError(kSelectionNotSavedPrefix + saved.errorText());
    else if (m_lastError && m_lastError->startsWith(kSelectionNotSavedPrefix))
        setLastError(std::nullopt); // saved now: the earlier failure no longer holds
}

QStringList PairingService::registrationTargets() const
{
    if (m_selectedTargets.isEmpty())
        return {kDefaultTargetId};
    QStringList ids(m_selectedTargets.cbegin(), m_selectedTargets.cend());
    std::sort(ids.begin(), ids.end(), codePointLess);
    return ids;
}

void PairingService::setStatus(const QString &status)
{
    m_status = status;
    Q_EMIT statusChanged();
}

void PairingService::setLastError(const std::optional<QString> &error)
{
    m_lastError = error;
    Q_EMIT lastErrorChanged();
}

void PairingService::setWaitingLinks(int count)
{
    m_waitingLinks = count;
    Q_EMIT waitingLinksChanged();
}

void PairingService::setWorking(bool working)
{
    m_isWorking = working;
    Q_EMIT isWorkingChanged();
}

void PairingService::setSelectedTargets(const QSet<QString> &targets)
{
    // Every assignment notifies and is saved, even when the set is unchanged.
    m_selectedTargets = targets;
    Q_EMIT selectedTargetsChanged();
    saveSelection();
}
