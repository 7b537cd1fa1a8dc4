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
    /// The output grew past the run's limit: the child was ended with SIGKILL
    /// and `output` holds what came before (a little more than the limit).
    bool outputLimitReached = false;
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
    /// Ends the child's process group with SIGTERM, at once when it runs,
    /// or as soon as it has started. Has no effect once the run has ended.
    void request();

private:
    friend ChildOutcome runChildProcess(const QString &, const QStringList &,
                                        const QMap<QString, QString> &,
                                        const std::shared_ptr<ChildStop> &, qsizetype);
    std::mutex m_mutex;
    pid_t m_pid = 0; ///< the running child; 0 before it starts and once it has ended
    bool m_requested = false;
};

/// Runs `program` with `arguments` (not including argv[0]) in an environment
/// made of this process's own variables with `extraEnvironment` laid over it.
/// Standard output and standard error share one pipe, drained while the child
/// runs; standard input and the working directory are inherited. Blocks the
/// calling thread until the child has exited: what it wrote before is kept
/// whole, and the pipe is read for a short grace after the exit at most, so
/// a process it left behind holding the pipe does not keep the run going.
/// SIGPIPE has its default action in the child. Safe to call from several
/// threads at once. In a job that got no thread of its own (JobPool in
/// core/BackgroundJobs.h) it starts nothing and fails at launch with the
/// reason the thread was refused.
///
/// Each child runs in a process group of its own (with whatever it starts),
/// so that endChildProcesses() can end all of it. Once endChildProcesses()
/// has been called, no new child is started: the run fails at launch with
/// ECANCELED. `stop`, when given, lets another thread end this run early.
/// With an `outputLimit` of 0 or more, a child whose output grows past that
/// many bytes is ended at once (see ChildOutcome::outputLimitReached).
ChildOutcome runChildProcess(const QString &program, const QStringList &arguments,
                             const QMap<QString, QString> &extraEnvironment,
                             const std::shared_ptr<ChildStop> &stop = {},
                             qsizetype outputLimit = -1);

/// Ends every child that runChildProcess() started and that still runs:
/// SIGTERM to each child's process group, then, for those still there after
/// `grace`, SIGKILL. Returns once every child has exited (or after another
/// second when some do not even then). Starts no new children afterwards.
/// For a process that is about to exit and must leave nothing running.
void endChildProcesses(std::chrono::milliseconds grace);
