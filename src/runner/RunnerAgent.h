#pragma once

#include "core/JobScope.h"
#include "platform/FolderChooser.h"
#include "platform/LoginItemsService.h"
#include "platform/SettingsStore.h"
#include "runner/WatchFolders.h"
#include "tool/ToolPaths.h"

#include <QDir>
#include <QObject>
#include <QString>
#include <QVariant>

#include <QCoroTask>

#include <optional>

/// The watch agent's name in the login-items service.
inline const QString kRunnerAgentPlist = QStringLiteral("net.tenvoro.vyrep0.runner.watch.plist");
/// Settings key of the lane label.
inline const QString kLaneLabelKey = QStringLiteral("vyre.runner.laneLabel");
/// The lane label while none is stored.
inline const QString kDefaultLaneLabel = QStringLiteral("iCloud (app default)");
/// The start of the error line when the lane could not be stored.
inline const QString kLaneNotSavedPrefix = QStringLiteral("Couldn't save the lane: ");
/// The lane label after the iCloud lane was configured.
inline const QString kICloudLaneLabel = QStringLiteral("iCloud");
/// The folder chooser's confirm button and message.
inline const QString kFolderChooserPrompt = QStringLiteral("Watch");
inline const QString kFolderChooserMessage =
    QStringLiteral("Choose the folder the runner should watch for missions.");

/// The model behind the runner section of the panel: the watch agent's status
/// line, the last error, the watched lane and the key status. Every operation
/// is entered on the main thread and every property is written there; tool
/// runs and folder creation happen in background jobs. Every write of a
/// property emits its change signal, even when the value stays the same.
class RunnerAgent : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    Q_PROPERTY(QVariant lastError READ lastErrorVariant NOTIFY lastErrorChanged)
    Q_PROPERTY(QString laneLabel READ laneLabel NOTIFY laneLabelChanged)
    Q_PROPERTY(QString keyStatus READ keyStatus NOTIFY keyStatusChanged)
    Q_PROPERTY(QString agentPlist READ agentPlist CONSTANT)
    Q_PROPERTY(int jobsInFlight READ jobsInFlight NOTIFY jobsInFlightChanged)

public:
    /// Reads the stored lane label; neither asks the login-items service nor
    /// runs the tool. `settings`, `loginItems` and `chooser` must outlive the model.
    RunnerAgent(SettingsStore &settings, LoginItemsService &loginItems, FolderChooser &chooser,
                ToolPaths tools = ToolPaths::forApplication(), QString homeDir = QDir::homePath(),
                QObject *parent = nullptr);
    ~RunnerAgent() override;

    /// "Runner: " and the status word of the last `refresh()`.
    QString statusText() const { return m_statusText; }
    std::optional<QString> lastError() const { return m_lastError; }
    /// `lastError` for property readers: the text, or an invalid QVariant.
    QVariant lastErrorVariant() const { return m_lastError ? QVariant(*m_lastError) : QVariant(); }
    QString laneLabel() const { return m_laneLabel; }
    QString keyStatus() const { return m_keyStatus; }
    /// The watch agent's name in the login-items service.
    QString agentPlist() const { return kRunnerAgentPlist; }
    /// Tasks and background jobs started here that have not written their outcome yet.
    int jobsInFlight() const { return m_jobs.inFlight(); }

    /// Sets the error line; the panel clears it before `start()` and `stop()`.
    void setLastError(std::optional<QString> error);

    /// Reads the agent's status into `statusText` now and starts one
    /// key-status probe, whose line replaces `keyStatus` when it answers.
    void refresh();
    /// Configures the iCloud missions folder (when there is one), registers
    /// the agent anew and refreshes twice, 1.2 s apart. Reports through the
    /// properties only.
    QCoro::Task<> start();
    /// Unregisters the agent and refreshes. Reports through the properties only.
    QCoro::Task<> stop();
    /// Unregisters, then registers the agent. Completes with the first
    /// failure, or success. Writes no property.
    QCoro::Task<WriteResult> restartAgent();

    /// Watches the iCloud missions folder from now on.
    void useICloudLane();
    /// Asks the user for a folder to watch (modal); does nothing on cancel.
    void chooseFolderLane();
    /// Watches `folder` from now on and shows `label` for it.
    void applyChosenFolder(const QString &folder, const QString &label,
                           std::optional<QString> bookmark);
    /// Shows `label` as the lane and stores it for the next launch. When it
    /// cannot be stored, `lastError` says so and the label stays for this run.
    void setLaneLabel(const QString &label);

Q_SIGNALS:
    void statusTextChanged();
    void lastErrorChanged();
    void laneLabelChanged();
    void keyStatusChanged();
    void jobsInFlightChanged();

private:
    struct Lane
    {
        std::optional<QString> folder; ///< none: the iCloud lane
        QString label;
        std::optional<QString> bookmark;
    };

    void setStatusText(const QString &text);
    void setKeyStatus(const QString &text);
    bool agentEnabled();
    QCoro::Task<> probeKeys();
    QCoro::Task<> configureLane(Lane lane, bool agentWasEnabled);

    SettingsStore &m_settings;
    LoginItemsService &m_loginItems;
    FolderChooser &m_chooser;
    const ToolPaths m_tools;
    const QString m_homeDir;

    QString m_statusText;
    std::optional<QString> m_lastError;
    QString m_laneLabel;
    QString m_keyStatus;
    JobScope m_jobs{[this] { Q_EMIT jobsInFlightChanged(); }};
};

/// The program the watch agent runs at every login: the helper tool as a
/// tool run would find and accept it, or the line that run would fail with.
/// Blocks briefly (file lookups): background only.
AgentProgram watchAgentProgram(const ToolPaths &tools);

/// "Runner: " followed by the word for a login-items status value.
QString runnerStatusText(LoginItemsService::Status status);
