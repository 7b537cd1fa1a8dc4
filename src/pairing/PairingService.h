#pragma once

#include "core/JobScope.h"
#include "tool/ToolPaths.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

class SettingsStore;

/// Settings key of the persisted target selection (an array of ids).
inline const QString kRegisterTargetsKey = QStringLiteral("vyre.runner.registerTargets");
/// The start of the error line when the selection could not be stored.
inline const QString kSelectionNotSavedPrefix = QStringLiteral("Couldn't save the IDE selection: ");

/// The model behind the panel's pairing block: turns pairing links into runs
/// of the helper tool (activate, register each selected client, status),
/// repeats the registration on demand, probes the pairing status, and keeps
/// the user's selection of IDE targets.
///
/// Every tool run happens in a background job; published properties are
/// written on the main thread only, each followed by its change signal. Work
/// is not serialised: overlapping jobs and probes each write their outcome
/// when they end, so the last to end decides `status` and the first job to
/// end clears `isWorking`.
class PairingService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(QVariant lastError READ lastErrorVariant NOTIFY lastErrorChanged)
    Q_PROPERTY(bool isWorking READ isWorking NOTIFY isWorkingChanged)
    Q_PROPERTY(QSet<QString> selectedTargets READ selectedTargets NOTIFY selectedTargetsChanged)
    Q_PROPERTY(int jobsInFlight READ jobsInFlight NOTIFY jobsInFlightChanged)
    Q_PROPERTY(int waitingLinks READ waitingLinks NOTIFY waitingLinksChanged)

public:
    /// Reads the target selection from `settings`; starts no tool run.
    explicit PairingService(SettingsStore &settings, ToolPaths tools = ToolPaths::forApplication(),
                            QObject *parent = nullptr);

    /// The status line; may span several lines. "Not paired." at first.
    QString status() const { return m_status; }
    /// The error line shown in red, if any.
    std::optional<QString> lastError() const { return m_lastError; }
    /// `lastError` for the property system: a null QVariant when absent.
    QVariant lastErrorVariant() const { return m_lastError ? QVariant(*m_lastError) : QVariant(); }
    /// True from the start of a pairing or registration job until a job ends.
    bool isWorking() const { return m_isWorking; }
    /// The selected IDE target ids (may hold ids outside the catalogue).
    QSet<QString> selectedTargets() const { return m_selectedTargets; }
    /// Jobs and probes started that have not yet written their outcome.
    int jobsInFlight() const { return m_jobs.inFlight(); }
    /// Pairing links taken whose tool run has not started yet: every run
    /// slot of the tool (kToolRunsAtOnce) is busy. Each waits its turn.
    int waitingLinks() const { return m_waitingLinks; }

    /// Handles one opened link, exactly as received: starts pairing when it is
    /// a complete vyre://activate link, otherwise sets `lastError`.
    void handleLink(const QString &link);
    /// Starts a pairing job (activate, register each target, status) and returns.
    void startPairing(const QString &token, const QString &device, const QString &txn);
    /// Starts a registration job over the current targets and returns.
    void registerSelected();
    /// Probes the helper tool's "status" and shows it; completes after `status`
    /// has been written. Never touches `isWorking` or `lastError`. Counts as a
    /// job at once, but the probe's tool run starts only on a later turn of
    /// the event loop, so work the caller starts right after this call (the
    /// rest of the launch sequence) starts first.
    QCoro::Task<> refreshStatus();

    /// Whether `id` is in the selection.
    bool isTargetSelected(const QString &id) const { return m_selectedTargets.contains(id); }
    /// Adds or removes `id`, then notifies and saves, even when nothing changed.
    void setTargetSelected(const QString &id, bool selected);
    /// Writes the selection to the settings. When it cannot be written,
    /// `lastError` says so and the selection stays as it is for this run.
    void saveSelection();
    /// The ids a job registers: the selection in code-point order, or the
    /// default id alone when the selection is empty.
    QStringList registrationTargets() const;

Q_SIGNALS:
    void statusChanged();
    void lastErrorChanged();
    void isWorkingChanged();
    void selectedTargetsChanged();
    void jobsInFlightChanged();
    void waitingLinksChanged();

private:
    // Coroutine parameters are taken by value: the frame keeps its own copies.
    QCoro::Task<> runPairingJob(QString token, QString device, QString txn, QStringList targets);
    QCoro::Task<> runRegistrationJob(QStringList targets);

    void setStatus(const QString &status);
    void setLastError(const std::optional<QString> &error);
    void setWorking(bool working);
    void setSelectedTargets(const QSet<QString> &targets);
    void setWaitingLinks(int count);

    SettingsStore &m_settings;
    const ToolPaths m_tools;
    QString m_status;
    std::optional<QString> m_lastError;
    bool m_isWorking = false;
    QSet<QString> m_selectedTargets;
    int m_waitingLinks = 0;
    JobScope m_jobs{[this] { Q_EMIT jobsInFlightChanged(); }};
};
