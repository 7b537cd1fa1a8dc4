#include "runner/RunnerAgent.h"

#include "core/BackgroundJobs.h"
#include "core/Coroutines.h"
#include "runner/KeyStatusProbe.h"
#include "runner/RunnerLog.h"
#include "tool/MokuMcp.h"

#include <QFileInfo>

#include <QCoroFuture>

#include <chrono>

using namespace std::chrono_literals;

namespace {

/// The pause between the two refreshes after a successful start, so the
/// second one sees the agent that has had time to come up (at least this
/// long: it is measured by a precise timer).
constexpr auto kSettleDelay = 1200ms;

} // namespace

AgentProgram watchAgentProgram(const ToolPaths &tools)
{
    std::variant<QString, ToolError> tool = mokuMcpToRun(tools);
    if (const ToolError *refused = std::get_if<ToolError>(&tool)) {
        qCDebug(lcRunner).noquote() << "watch agent has no program to run:" << refused->description;
        return {std::nullopt, refused->description};
    }
    return {std::get<QString>(std::move(tool)), QString()};
}

QString runnerStatusText(LoginItemsService::Status status)
{
    using Status = LoginItemsService::Status;
    // Unknown keeps this word, and so would a value outside the enumerators.
    QString word = QStringLiteral("unknown");
    switch (status) {
    case Status::NotRegistered:
        word = QStringLiteral("off");
        break;
    case Status::Enabled:
        word = QStringLiteral("on (registered)");
        break;
    case Status::RequiresApproval:
        word = QStringLiteral("needs approval in System Settings \u203a Login Items");
        break;
    case Status::NotFound:
        word = QStringLiteral("agent not found");
        break;
    case Status::Unknown:
        break;
    }
    return QStringLiteral("Runner: ") + word;
}

// Until the first refresh the status line reads "Runner: off", whatever the service would report.
RunnerAgent::RunnerAgent(SettingsStore &settings, LoginItemsService &loginItems,
                         FolderChooser &chooser, ToolPaths tools, QString homeDir, QObject *parent)
    : QObject(parent), m_settings(settings), m_loginItems(loginItems), m_chooser(chooser),
      m_tools(std::move(tools)), m_homeDir(std::move(homeDir)),
      m_statusText(runnerStatusText(LoginItemsService::Status::NotRegistered)),
      m_laneLabel(settings.string(kLaneLabelKey).value_or(kDefaultLaneLabel)),
      m_keyStatus(kKeyStatusChecking)
{
}

RunnerAgent::~RunnerAgent() = default;

void RunnerAgent::setLastError(std::optional<QString> error)
{
    m_lastError = std::move(error);
    Q_EMIT lastErrorChanged();
}

void RunnerAgent::setStatusText(const QString &text)
{
    m_statusText = text;
    Q_EMIT statusTextChanged();
}

void RunnerAgent::setKeyStatus(const QString &text)
{
    m_keyStatus = text;
    Q_EMIT keyStatusChanged();
}

void RunnerAgent::setLaneLabel(const QString &label)
{
    m_laneLabel = label;
    Q_EMIT laneLabelChanged();
    if (const WriteResult saved = m_settings.setString(kLaneLabelKey, label); !saved.ok())
        setLastError(kLaneNotSavedPrefix + saved.errorText());
    else if (m_lastError && m_lastError->startsWith(kLaneNotSavedPrefix))
        setLastError(std::nullopt); // saved now: the earlier failure no longer holds
}

bool RunnerAgent::agentEnabled()
{
    return m_loginItems.status(kRunnerAgentPlist) == LoginItemsService::Status::Enabled;
}

void RunnerAgent::refresh()
{
    const QString status = runnerStatusText(m_loginItems.status(kRunnerAgentPlist));
    qCDebug(lcRunner).noquote() << "refresh:" << status;
    setStatusText(status);
    startDetached(probeKeys()); // its line replaces keyStatus when the tool answers
}

QCoro::Task<> RunnerAgent::probeKeys()
{
    const JobScope::Job job = m_jobs.begin();
    const ToolPaths tools = m_tools;
    QFuture<QString> probe = runToolInBackground([tools] { return probeKeyStatus(tools); });
    const QString line = co_await probe;
    if (!job.ownerAlive())
        co_return;
    qCDebug(lcRunner).noquote() << "key-status probe:" << line;
    setKeyStatus(line);
}

QCoro::Task<> RunnerAgent::start()
{
    const JobScope::Job job = m_jobs.begin();
    const QString home = m_homeDir;
    const ToolPaths tools = m_tools;
    QFuture<std::optional<QString>> configuring =
        runToolInBackground([home, tools] { return configureICloudWatch(home, tools); });
    const std::optional<QString> watchFailure = co_await configuring;
    if (!job.ownerAlive())
        co_return;
    // Tool failures are not repeated here: their lines can hold the tool's
    // output, and the tool's own lines say how each run ended.
    qCDebug(lcRunner) << "start: watch folder" << (watchFailure ? "not configured" : "configured");
    if (watchFailure) {
        setLastError(watchFailure);
        refresh();
        co_return;
    }

    if (m_loginItems.status(kRunnerAgentPlist) != LoginItemsService::Status::NotRegistered) {
        qCDebug(lcRunner) << "start: agent registered already, unregistering first";
        // A failed unregister is ignored: registering is attempted all the same.
        [[maybe_unused]] const WriteResult unregistered =
            co_await m_loginItems.unregisterAgent(kRunnerAgentPlist);
        if (!job.ownerAlive())
            co_return;
    }
    const WriteResult registered = co_await m_loginItems.registerAgent(kRunnerAgentPlist);
    if (!job.ownerAlive())
        co_return;
    qCDebug(lcRunner).noquote() << "start: agent"
                                << (registered.ok() ? QStringLiteral("registered")
                                                    : QStringLiteral("not registered: ") +
                                                          registered.errorText());
    if (!registered.ok()) {
        setLastError(registered.errorText());
        refresh();
        co_return;
    }

    refresh();
    co_await sleepPrecisely(kSettleDelay);
    if (!job.ownerAlive())
        co_return;
    refresh();
}

QCoro::Task<> RunnerAgent::stop()
{
    const JobScope::Job job = m_jobs.begin();
    const WriteResult unregistered = co_await m_loginItems.unregisterAgent(kRunnerAgentPlist);
    if (!job.ownerAlive())
        co_return;
    qCDebug(lcRunner).noquote() << "stop: agent"
                                << (unregistered.ok() ? QStringLiteral("unregistered")
                                                      : QStringLiteral("not unregistered: ") +
                                                            unregistered.errorText());
    if (!unregistered.ok())
        setLastError(unregistered.errorText());
    refresh();
}

QCoro::Task<WriteResult> RunnerAgent::restartAgent()
{
    const JobScope::Job job = m_jobs.begin();
    if (WriteResult unregistered = co_await m_loginItems.unregisterAgent(kRunnerAgentPlist);
        !unregistered.ok())
        co_return unregistered;
    if (!job.ownerAlive())
        co_return WriteResult::success();
    co_return co_await m_loginItems.registerAgent(kRunnerAgentPlist);
}

void RunnerAgent::useICloudLane()
{
    setLastError(std::nullopt);
    // agentEnabled is asked before the tool runs, so the later restart depends on the agent's
    // state at the moment of the choice.
    startDetached(
        configureLane(Lane{std::nullopt, kICloudLaneLabel, std::nullopt}, agentEnabled()));
}

void RunnerAgent::chooseFolderLane()
{
    const std::optional<QString> folder =
        m_chooser.chooseFolder(kFolderChooserPrompt, kFolderChooserMessage);
    if (!folder || folder->isEmpty())
        return;
    const std::optional<QString> bookmark = m_chooser.bookmarkBase64(*folder);
    // cleanPath drops a trailing slash, without which fileName would be empty: "/data/in/" becomes
    // "/data/in" and gives the label "in".
    QString label = QFileInfo(QDir::cleanPath(*folder)).fileName();
    if (label.isEmpty())
        label = QDir::cleanPath(*folder); // the root folder has no name of its own
    applyChosenFolder(*folder, label, bookmark);
}

void RunnerAgent::applyChosenFolder(const QString &folder, const QString &label,
                                    std::optional<QString> bookmark)
{
    setLastError(std::nullopt);
    // A relative path is resolved against the current directory and dot parts are removed, so
    // "/data/x/../in" becomes "/data/in".
    const QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    startDetached(configureLane(Lane{path, label, std::move(bookmark)}, agentEnabled()));
}

QCoro::Task<> RunnerAgent::configureLane(Lane lane, bool agentWasEnabled)
{
    const JobScope::Job job = m_jobs.begin();
    const QString home = m_homeDir;
    const ToolPaths tools = m_tools;
    const std::optional<QString> folder = lane.folder;
    const std::optional<QString> bookmark = lane.bookmark;
    QFuture<std::optional<QString>> configuring =
        runToolInBackground([home, tools, folder, bookmark] {
            return folder ? configureWatchFolder(*folder, bookmark, tools)
                          : configureICloudLane(home, tools);
        });
    const std::optional<QString> failure = co_await configuring;
    if (!job.ownerAlive())
        co_return;
    qCDebug(lcRunner) << "lane:" << (folder ? "chosen folder" : "iCloud")
                      << (failure ? "not configured" : "configured")
                      << (agentWasEnabled ? "(agent restarts)" : "(agent off)");
    if (failure) {
        setLastError(failure);
        refresh();
        co_return;
    }

    setLaneLabel(lane.label);
    if (agentWasEnabled) {
        const WriteResult restarted = co_await restartAgent();
        if (!job.ownerAlive())
            co_return;
        qCDebug(lcRunner).noquote()
            << "lane: agent"
            << (restarted.ok() ? QStringLiteral("restarted")
                               : QStringLiteral("not restarted: ") + restarted.errorText());
        if (!restarted.ok())
            setLastError(restarted.errorText());
    }
    refresh();
}
