#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <mutex>
#include <sys/types.h>

/// What became of one child process run by `runChildProcess`.
struct ChildOutcome
{
    enum class Kind {
        LaunchFailed, ///< the program could not be started; see launchError*
        Exited,       ///< the program exited; see exitStatus
        Signalled,    ///< the program was ended by a signal; see signalNumber
    };

    Kind kind = Kind::LaunchFailed;
    QByteArray output; ///< everything written to stdout and stderr, in write order
    /// The output grew past the run's limit: the run was ended with SIGKILL
    /// and `output` holds what came before (a little more than the limit).
    bool outputLimitReached = false;
    /// The run's deadline passed first: it was ended (see endChildProcesses
    /// for how) and `output` holds what came before.
    bool deadlineReached = false;
    /// A ChildStop ended the run early.
    bool stopped = false;
    int exitStatus = 0;
    int signalNumber = 0;
    QString signalName; ///< short name such as "KILL", may be empty
    QString launchErrorDomain;
    int launchErrorCode = 0;
    QString launchErrorText;
};

/// Lets one thread end a run of runChildProcess() that another thread is
/// waiting for. Shared between the two; request() may come before the child
/// has started, while it runs or after it has ended.
class ChildStop
{
public:
    ChildStop();
    ~ChildStop();
    ChildStop(const ChildStop &) = delete;
    ChildStop &operator=(const ChildStop &) = delete;

    /// Ends the run as its deadline would: at once when it runs, or as soon
    /// as it has started. Returns at once (the run's own thread does the
    /// ending). Has no effect once the run has ended.
    void request();

private:
    friend ChildOutcome runChildProcess(const QString &, const QStringList &,
                                        const QMap<QString, QString> &,
                                        const std::shared_ptr<ChildStop> &, qsizetype,
                                        std::chrono::milliseconds);
    std::mutex m_mutex;
    bool m_requested = false;
    int m_wake[2] = {-1, -1}; ///< written by request(), watched by the run
};

/// Name of the variable every child gets, with a value that names its run
/// ("PID-N": this process and the run's number). Whatever the child starts
/// inherits it, so that what is left of a run can be told apart from other
/// processes this one was handed (see endChildProcesses).
inline constexpr char kChildRunVariable[] = "VYRE_RUNNER_RUN";

/// Runs `program` with `arguments` (not including argv[0]) in an environment
/// made of this process's own variables with `extraEnvironment` laid over it
/// (and kChildRunVariable). Standard output and standard error share one
/// pipe, drained while the child runs; standard input and the working
/// directory are inherited. Blocks the calling thread until the child has
/// exited: what it wrote before is kept whole, and the pipe is read for a
/// short grace after the exit at most, so a process it left behind holding
/// the pipe does not keep the run going. SIGPIPE has its default action in
/// the child. Safe to call from several threads at once. In a job that got no
/// thread of its own (JobPool in core/BackgroundJobs.h) it starts nothing and
/// fails at launch with the reason the thread was refused.
///
/// Each child runs in a process group of its own. A run leaves nothing
/// behind: when the child exits, whatever it started and left running (in its
/// group, or gone to a session or group of its own) is ended too, as
/// endChildProcesses() does, before the run returns. Once endChildProcesses()
/// has been called, no new child is started: the run fails at launch with
/// ECANCELED. `stop`, when given, lets another thread end this run early.
/// With an `outputLimit` of 0 or more, a run whose output grows past that
/// many bytes is ended at once with SIGKILL (see
/// ChildOutcome::outputLimitReached). With a `deadline` above zero, a run
/// still going that long after its start is ended (deadlineReached).
ChildOutcome
runChildProcess(const QString &program, const QStringList &arguments,
                const QMap<QString, QString> &extraEnvironment,
                const std::shared_ptr<ChildStop> &stop = {}, qsizetype outputLimit = -1,
                std::chrono::milliseconds deadline = std::chrono::milliseconds::zero());

/// How long a process that is asked to end (SIGTERM) has before it is
/// killed (SIGKILL), when a run ends early or the application quits.
inline constexpr std::chrono::seconds kChildEndGrace{2};

/// Ends every child that runChildProcess() started and that still runs, with
/// all they started: SIGTERM to each child, its process group and each
/// process that descends from it, and to what runs left behind (processes
/// handed to this one as their parent ended, that carry a run's
/// kChildRunVariable, and their descendants); then, for those still there
/// after `grace`, SIGKILL. Only children of this process and processes that
/// descend from its runs are ever signalled. Returns once all of them have
/// ended (or after a few more seconds when some do not even then). Starts no
/// new children afterwards. For a process that is about to exit and must
/// leave nothing running.
void endChildProcesses(std::chrono::milliseconds grace);

/// Reaps the children of this process that have ended and that no run waits
/// for: processes handed to it as their parent ended, which it takes in as
/// the subreaper of its runs (processSetup::adoptOrphans). Returns how many
/// it reaped. Call it when SIGCHLD arrives, on the thread that also starts
/// other programs (Qt's own detached starts), so no zombie is left.
int reapOrphans();
