#pragma once

#include "core/JobScope.h"
#include "platform/LoginItemsService.h"
#include "platform/Resources.h"

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QPair>

#include <chrono>
#include <functional>
#include <optional>

class QDBusObjectPath;
class SystemdManager;

/// How `SystemdLoginItems` reaches the user manager and its files.
struct SystemdLoginItemsOptions
{
    /// The bus on which the user manager is found; none: the session bus,
    /// reached at first use (not while the app starts).
    std::optional<QDBusConnection> bus;
    /// The folder holding the unit definitions ("NAME.service.in").
    QString resourcesDir = applicationResourcesDir();
    /// Finds the program the units run, anew at each registration (on a
    /// background thread); where it finds none to run, registering fails
    /// with its line.
    std::function<AgentProgram()> locateProgram;
    /// The user's unit folder; empty: $XDG_CONFIG_HOME/systemd/user.
    QString unitDir;
    /// Longest wait of the synchronous status call.
    std::chrono::milliseconds statusTimeout{500};
    /// Longest wait for a start or stop job to finish.
    std::chrono::milliseconds jobTimeout{120'000};
};

/// Login items as systemd user units, driven over D-Bus through the user
/// manager (org.freedesktop.systemd1 on the session bus) with the typed proxy
/// generated from org.freedesktop.systemd1.Manager.xml.
///
/// An agent "NAME.plist" is the unit "NAME.service". Its definition ships in
/// the resources folder as "NAME.service.in"; registering writes it into the
/// user's unit folder with the helper tool's location filled in, enables the
/// unit (wanted by default.target, so it starts at every login), reloads the
/// manager and starts the unit, waiting for the start job's result; a unit
/// that does not start is disabled again, and a unit the user has masked is
/// refused with its mask left in place.
/// Unregistering stops the unit (waiting for the stop job), disables it and
/// reloads; the unit file itself stays, disabled, and is rewritten by the
/// next register.
///
/// Status from the unit-file state the manager reports (GetUnitFileState):
///   enabled, enabled-runtime          -> Enabled
///   disabled, linked, linked-runtime  -> NotRegistered: present but not
///                                        started at login
///   masked, masked-runtime            -> RequiresApproval: the user has
///                                        blocked the unit and must unmask it
///   bad, invalid                      -> NotFound: a unit file exists but
///                                        the manager cannot load it
///   static, indirect, generated, transient, alias
///                                     -> Unknown: the unit comes from
///                                        elsewhere; whether it runs at login
///                                        is not ours to tell
///   no such unit (D-Bus error)        -> NotRegistered when the unit's
///                                        definition is among the resources,
///                                        else NotFound
///   manager unreachable, no answer in time, any other error or state
///                                     -> Unknown
/// The status call is the one synchronous D-Bus call; it waits at most
/// `Options::statusTimeout` (half a second by default).
///
/// No call asks the bus to start the manager: when none runs, each fails at
/// once. Every operation first asks the bus daemon for the manager's unique
/// name (GetNameOwner, which never starts a service) and addresses the proxy
/// to that name; a message to a unique name is never auto-started, which a
/// proxy addressed to the well-known name cannot promise.
class SystemdLoginItems : public QObject, public LoginItemsService
{
    Q_OBJECT

public:
    using Options = SystemdLoginItemsOptions;

    explicit SystemdLoginItems(Options options = Options(), QObject *parent = nullptr);
    ~SystemdLoginItems() override;

    Status status(const QString &agentName) override;
    QCoro::Task<WriteResult> registerAgent(QString agentName) override;
    QCoro::Task<WriteResult> unregisterAgent(QString agentName) override;

    /// What the user manager says of the unit of `agentName`, read as
    /// status() reads it (within Options::statusTimeout).
    struct UnitFileState
    {
        QString unit;                 ///< empty when the agent has no unit name
        std::optional<QString> state; ///< GetUnitFileState's answer
        bool missing = false;         ///< the manager knows no such unit
        QString error;                ///< why there is no answer otherwise
    };
    UnitFileState unitFileState(const QString &agentName);
    /// The status that `read` means: what status() answers when it reads it.
    Status statusOf(const UnitFileState &read) const;

    /// The status value for a unit-file state (see the class comment).
    static Status statusForUnitFileState(const QString &state);
    /// The folder the unit files are written to.
    QString unitDir() const;

Q_SIGNALS:
    /// A job we wait for has finished (internal).
    void jobFinished();

private Q_SLOTS:
    void onJobRemoved(uint id, const QDBusObjectPath &job, const QString &unit,
                      const QString &result);

private:
    struct JobOutcome
    {
        enum Kind { Done, NoSuchUnit, Failed } kind = Failed;
        QString description;
    };

    enum class JobKind { Start, Stop };

    QDBusConnection bus() const;
    /// Follows the manager's JobRemoved signal from now on.
    void followJobs();
    QCoro::Task<SystemdManager> reachManager();
    QCoro::Task<JobOutcome> runJob(SystemdManager manager, JobKind kind, QString unit);
    QCoro::Task<std::optional<QString>> waitForJob(QString jobPath);
    /// Has the manager read the unit files again; nothing, or why not.
    static QCoro::Task<WriteResult> reload(SystemdManager manager);
    QCoro::Task<WriteResult> disableAndReload(SystemdManager manager, QString unit,
                                              bool missingIsFine);

    Options m_options;
    JobScope m_jobs;
    bool m_followingJobs = false;
    int m_jobsAwaited = 0;
    QList<QPair<QString, QString>> m_finishedJobs; ///< job path, result
};
