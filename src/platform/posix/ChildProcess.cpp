#include "platform/ChildProcess.h"

#include "core/BackgroundJobs.h"
#include "platform/posix/ProcessTree.h"

#include <QElapsedTimer>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

/// The children started here that have not been reaped yet. A child leaves
/// it when it is reaped, under the same lock, so a pid found here always
/// names our child (or its zombie) and its process group: never a stranger
/// that reused the pid.
struct Children
{
    std::mutex mutex;
    std::set<pid_t> running;
    bool closed = false;
};

Children &children()
{
    static Children *const all = new Children; // used until the very end of the process
    return *all;
}

bool isRegistered(pid_t pid)
{
    const std::lock_guard<std::mutex> lock(children().mutex);
    return children().running.count(pid) != 0;
}

/// "VYRE_RUNNER_RUN=PID-": the start of every run's variable in this process.
std::string runVariablePrefix()
{
    return std::string(kChildRunVariable) + '=' + std::to_string(::getpid()) + '-';
}

/// The processes to end, each held for good: a pid that another process
/// takes over meanwhile is never signalled.
using Held = std::map<pid_t, processTree::Handle>;

/// The processes of `roots` that still run and all their descendants, as
/// the process table shows them now; only those not in `held` yet.
std::vector<processTree::Process> treesOf(const std::vector<pid_t> &roots, const Held &held)
{
    std::vector<processTree::Process> found;
    if (roots.empty())
        return found;
    const std::vector<processTree::Process> table = processTree::all();
    std::multimap<pid_t, const processTree::Process *> byParent;
    std::map<pid_t, const processTree::Process *> byPid;
    for (const processTree::Process &process : table) {
        byParent.emplace(process.parent, &process);
        byPid.emplace(process.pid, &process);
    }
    std::set<pid_t> seen;
    std::vector<const processTree::Process *> queue;
    for (pid_t root : roots) {
        const auto it = byPid.find(root);
        if (it != byPid.end() && seen.insert(root).second)
            queue.push_back(it->second);
    }
    while (!queue.empty()) {
        const processTree::Process *process = queue.back();
        queue.pop_back();
        if (!process->ended && !held.count(process->pid))
            found.push_back(*process);
        const auto [first, last] = byParent.equal_range(process->pid);
        for (auto it = first; it != last; ++it) {
            if (seen.insert(it->second->pid).second)
                queue.push_back(it->second);
        }
    }
    return found;
}

/// Holds the processes of `roots`' trees not held yet; how many were added.
int holdTrees(const std::vector<pid_t> &roots, Held &held)
{
    int added = 0;
    for (const processTree::Process &process : treesOf(roots, held)) {
        if (std::optional<processTree::Handle> handle = processTree::Handle::open(process)) {
            held.emplace(process.pid, std::move(*handle));
            ++added;
        }
    }
    return added;
}

/// Waits up to `limit` until every held process has ended; true when all have.
bool waitUntilEnded(const Held &held, std::chrono::milliseconds limit)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        std::vector<pollfd> waits;
        bool allEnded = true;
        for (const auto &[pid, handle] : held) {
            if (handle.ended())
                continue;
            allEnded = false;
            if (handle.readableWhenEnded() >= 0)
                waits.push_back({handle.readableWhenEnded(), POLLIN, 0});
        }
        if (allEnded)
            return true;
        const qint64 left = limit.count() - waited.elapsed();
        if (left <= 0)
            return false;
        // Without a descriptor for some of them, look again every 20 ms.
        const int timeout = int(std::min<qint64>(left, waits.empty() ? 20 : 200));
        if (::poll(waits.data(), nfds_t(waits.size()), timeout) < 0 && errno != EINTR)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

/// Ends whole process trees: every process of `roots()` and all that
/// descends from them, `firstSignal` first (SIGTERM or SIGKILL) and, for
/// those still there after `grace`, SIGKILL. `groups(signal)` signals the
/// process groups that belong to it as well. The roots are looked up again
/// after each step, so processes started or handed to this one meanwhile
/// are ended too. Reaps those that are children of this process and that no
/// run waits for.
void endTrees(const std::function<std::vector<pid_t>()> &roots,
              const std::function<void(int)> &groups, int firstSignal,
              std::chrono::milliseconds grace)
{
    Held held;
    holdTrees(roots(), held);
    groups(firstSignal);
    for (const auto &[pid, handle] : held)
        handle.signal(firstSignal);
    if (firstSignal != SIGKILL && !held.empty())
        waitUntilEnded(held, grace);
    // Then SIGKILL, as often as new processes turn up (a process may start
    // another until the very moment it is killed), a few rounds at most.
    for (int round = 0; round < 4; ++round) {
        const int added = holdTrees(roots(), held);
        if (round > 0 && added == 0)
            break;
        groups(SIGKILL);
        for (const auto &[pid, handle] : held) {
            if (!handle.ended())
                handle.signal(SIGKILL);
        }
        waitUntilEnded(held, std::chrono::seconds(1));
    }
    // A child that a run waits for is that run's to reap.
    for (const auto &[pid, handle] : held) {
        const std::lock_guard<std::mutex> lock(children().mutex);
        if (!children().running.count(pid))
            handle.reapIfChild();
    }
}

/// The processes left of the run of child `pid` that were handed to this
/// process (as their parent ended): those in the child's group, or that
/// carry the run's variable `runEntry`. Their descendants belong to the run too.
std::vector<pid_t> leftBehind(pid_t pid, const std::string &runEntry)
{
    std::vector<pid_t> found;
    for (pid_t child : processTree::childrenOfThisProcess()) {
        if (child == pid || isRegistered(child))
            continue; // the run's own child, or another run's
        const std::optional<processTree::Process> process = processTree::find(child);
        if (!process || process->ended)
            continue;
        if (process->group == pid || processTree::environmentHasPrefix(child, runEntry))
            found.push_back(child);
    }
    return found;
}

/// Ends what is left of the run of child `pid`, which is still registered
/// (so its id and group are its own): the child itself when `childRuns`,
/// and everything that descends from it or that it left behind.
void endRun(pid_t pid, const std::string &runEntry, bool childRuns, int firstSignal,
            std::chrono::milliseconds grace)
{
    const auto roots = [&] {
        std::vector<pid_t> found = leftBehind(pid, runEntry);
        if (childRuns)
            found.push_back(pid);
        return found;
    };
    if (!childRuns && roots().empty())
        return; // the usual case: nothing was left
    endTrees(
        roots, [pid](int signal) { ::kill(-pid, signal); }, firstSignal, grace);
}

std::vector<std::string> mergedEnvironment(const QMap<QString, QString> &extra)
{
    std::vector<std::string> merged;
    std::vector<std::string> extraNames;
    extraNames.reserve(extra.size());
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        extraNames.push_back(it.key().toStdString());

    for (char **entry = environ; entry && *entry; ++entry) {
        const char *eq = std::strchr(*entry, '=');
        const std::string_view name(*entry, eq ? size_t(eq - *entry) : std::strlen(*entry));
        bool overridden = false;
        for (const auto &extraName : extraNames)
            overridden = overridden || name == extraName;
        if (!overridden)
            merged.emplace_back(*entry);
    }
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        merged.push_back(it.key().toStdString() + '=' + it.value().toStdString());
    return merged;
}

std::vector<char *> pointers(std::vector<std::string> &strings)
{
    std::vector<char *> out;
    out.reserve(strings.size() + 1);
    for (auto &s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

ChildOutcome launchFailure(int error)
{
    ChildOutcome outcome;
    outcome.kind = ChildOutcome::Kind::LaunchFailed;
    outcome.launchErrorDomain = QStringLiteral("POSIX");
    outcome.launchErrorCode = error;
    char buffer[256] = {};
    // GNU strerror_r returns the text; it may or may not use the buffer.
    outcome.launchErrorText = QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
    return outcome;
}

/// The output read so far and the most it may grow to (negative: no limit).
struct Output
{
    QByteArray bytes;
    qsizetype used = 0;
    qsizetype limit = -1;
    bool overLimit() const { return limit >= 0 && used > limit; }
};

/// Appends what can be read from `fd` now to `output`; returns false once
/// the pipe has reached end of file or failed, or the output is over its limit.
bool readAvailable(int fd, Output &output)
{
    constexpr qsizetype chunk = 64 * 1024;
    for (;;) {
        if (output.overLimit())
            return false;
        QByteArray &bytes = output.bytes;
        if (bytes.size() - output.used < chunk) {
            qsizetype grown = std::max<qsizetype>(output.used + chunk, bytes.size() * 2);
            if (output.limit >= 0) // room for one byte past the limit, no more
                grown = std::min(grown, output.limit + 1);
            if (grown > bytes.size())
                bytes.resize(grown);
        }
        const ssize_t n = read(fd, bytes.data() + output.used, size_t(bytes.size() - output.used));
        if (n > 0) {
            output.used += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

/// Whether `pid`, our unreaped child, has exited (it is left unreaped).
bool hasExited(pid_t pid)
{
    siginfo_t info = {};
    int result;
    while ((result = waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT | WNOHANG)) < 0 &&
           errno == EINTR) {
    }
    return result < 0 || info.si_pid == pid;
}

/// Why a run stopped reading before its child exited.
enum class Cut { None, Stopped, Deadline, OutputLimit };

/// Reads the child's output from the read end `fd` until the child has
/// exited, or until the run is cut short: a stop requested (`stoppable` runs
/// are woken through `wakeFd`, or look now and then without one), `deadline`
/// passed, or the output over its limit. Once the child has exited,
/// everything it wrote is already in the pipe: that is read, then reading
/// stops after a short grace, even when something it started still holds the
/// write end. The child is left unreaped.
Output readUntilExit(int fd, pid_t pid, qsizetype limit, bool stoppable, int wakeFd,
                     const std::function<bool()> &stopRequested, std::chrono::milliseconds deadline,
                     Cut &cut)
{
    Output output;
    output.limit = limit;
    (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Readable once the child has exited. Without one (an old kernel, no
    // descriptor left), the exit is looked for between waits instead.
    const int exitFd = int(syscall(SYS_pidfd_open, pid, 0));
    constexpr qint64 kLookAgainMs = 100;
    const bool mustLook = exitFd < 0 || (stoppable && wakeFd < 0);
    QElapsedTimer running;
    running.start();
    bool open = true; // the pipe has not reached its end
    for (;;) {
        if (stopRequested()) {
            cut = Cut::Stopped;
            break;
        }
        qint64 timeout = mustLook ? kLookAgainMs : -1;
        if (deadline.count() > 0) {
            const qint64 left = deadline.count() - running.elapsed();
            if (left <= 0) {
                cut = Cut::Deadline;
                break;
            }
            timeout = timeout < 0 ? left : std::min(timeout, left);
        }
        // Negative descriptors are left out by poll().
        pollfd waits[3] = {{open ? fd : -1, POLLIN, 0}, {exitFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int ready = poll(waits, 3, int(timeout));
        if (ready < 0 && errno != EINTR)
            break;
        if (open && ready > 0 && waits[0].revents != 0) {
            open = readAvailable(fd, output);
            if (output.overLimit()) {
                cut = Cut::OutputLimit;
                break;
            }
        }
        const bool exited = exitFd >= 0 ? (ready > 0 && waits[1].revents != 0) : hasExited(pid);
        if (!exited)
            continue;
        // What the child wrote before it exited is in the pipe now; a little
        // more time lets output of its last moment in as well.
        constexpr auto kGrace = std::chrono::milliseconds(100);
        QElapsedTimer grace;
        grace.start();
        while (open && !grace.hasExpired(kGrace.count())) {
            open = readAvailable(fd, output);
            pollfd more = {fd, POLLIN, 0};
            const int left = int(std::max<qint64>(0, kGrace.count() - grace.elapsed()));
            if (open && poll(&more, 1, left) == 0)
                break;
        }
        if (output.overLimit())
            cut = Cut::OutputLimit;
        break;
    }
    if (exitFd >= 0)
        close(exitFd);
    return output;
}

} // namespace

ChildStop::ChildStop()
{
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        m_wake[0] = m_wake[1] = -1; // the run then looks at the request now and then
}

ChildStop::~ChildStop()
{
    for (int fd : m_wake) {
        if (fd >= 0)
            close(fd);
    }
}

void ChildStop::request()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_requested = true;
    if (m_wake[1] >= 0)
        (void)!write(m_wake[1], "x", 1);
}

ChildOutcome runChildProcess(const QString &program, const QStringList &arguments,
                             const QMap<QString, QString> &extraEnvironment,
                             const std::shared_ptr<ChildStop> &stop, qsizetype outputLimit,
                             std::chrono::milliseconds deadline)
{
    // A job that got no thread of its own runs where it was started: it
    // starts no child there, and fails for the reason it got no thread.
    if (const int error = jobThreadError())
        return launchFailure(error);

    // The run's name, inherited by everything it starts.
    static std::atomic<quint64> runs{0};
    const std::string runEntry = runVariablePrefix() + std::to_string(++runs);
    QMap<QString, QString> environment = extraEnvironment;
    environment.insert(QString::fromLatin1(kChildRunVariable),
                       QString::fromStdString(runEntry.substr(runEntry.find('=') + 1)));

    std::string path = program.toStdString();
    std::vector<std::string> argStrings;
    argStrings.reserve(arguments.size() + 1);
    argStrings.push_back(path);
    for (const auto &arg : arguments)
        argStrings.push_back(arg.toStdString());
    std::vector<std::string> envStrings = mergedEnvironment(environment);
    std::vector<char *> argv = pointers(argStrings);
    std::vector<char *> envp = pointers(envStrings);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return launchFailure(errno);
    // A larger pipe means fewer wake-ups for a chatty tool; the default stays
    // when the system refuses.
    (void)fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both streams onto the one write end; dup2 clears close-on-exec on 1 and 2.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);

    // A process group of its own, so that it can be ended with all it starts.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // This process ignores SIGPIPE, and an ignored signal stays ignored
    // across exec: the child gets the default back, as any program expects.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);

    pid_t pid = -1;
    int spawnError = ECANCELED;
    {
        // Started and registered in one step, so endChildProcesses() misses none.
        const std::lock_guard<std::mutex> lock(children().mutex);
        if (!children().closed) {
            spawnError =
                posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), envp.data());
            if (spawnError == 0)
                children().running.insert(pid);
        }
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawnError != 0) {
        close(fds[0]);
        return launchFailure(spawnError);
    }

    const int wakeFd = stop ? stop->m_wake[0] : -1;
    const auto stopRequested = [&stop] {
        if (!stop)
            return false;
        const std::lock_guard<std::mutex> lock(stop->m_mutex);
        return stop->m_requested;
    };
    Cut cut = Cut::None;
    Output output =
        readUntilExit(fds[0], pid, outputLimit, bool(stop), wakeFd, stopRequested, deadline, cut);

    ChildOutcome outcome;
    // The child is still registered, so its id and group are its own. What
    // it leaves behind is ended with it; a run cut short ends all of it now.
    if (cut == Cut::None) {
        endRun(pid, runEntry, false, SIGTERM, kChildEndGrace);
    } else {
        endRun(pid, runEntry, true, cut == Cut::OutputLimit ? SIGKILL : SIGTERM, kChildEndGrace);
        // Its last words, as far as the pipe holds them.
        if (cut != Cut::OutputLimit)
            readAvailable(fds[0], output);
    }
    close(fds[0]);
    outcome.outputLimitReached = cut == Cut::OutputLimit;
    outcome.deadlineReached = cut == Cut::Deadline;
    outcome.stopped = cut == Cut::Stopped;
    output.bytes.truncate(output.used);
    outcome.output = std::move(output.bytes);

    // Wait for the exit without reaping, then reap and leave the registry
    // in one step.
    siginfo_t info = {};
    while (waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    int status = 0;
    {
        const std::lock_guard<std::mutex> lock(children().mutex);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        children().running.erase(pid);
    }
    if (WIFSIGNALED(status)) {
        outcome.kind = ChildOutcome::Kind::Signalled;
        outcome.signalNumber = WTERMSIG(status);
        if (const char *abbrev = sigabbrev_np(outcome.signalNumber))
            outcome.signalName = QString::fromLatin1(abbrev);
    } else {
        outcome.kind = ChildOutcome::Kind::Exited;
        outcome.exitStatus = WEXITSTATUS(status);
    }
    return outcome;
}

void endChildProcesses(std::chrono::milliseconds grace)
{
    {
        const std::lock_guard<std::mutex> lock(children().mutex);
        children().closed = true;
    }
    const std::string ours = runVariablePrefix();
    // Every run's child, and what runs left behind.
    const auto roots = [&ours] {
        std::set<pid_t> registered;
        {
            const std::lock_guard<std::mutex> lock(children().mutex);
            registered = children().running;
        }
        std::vector<pid_t> found(registered.begin(), registered.end());
        for (pid_t child : processTree::childrenOfThisProcess()) {
            if (registered.count(child))
                continue;
            const std::optional<processTree::Process> process = processTree::find(child);
            if (process && !process->ended &&
                (registered.count(process->group) ||
                 processTree::environmentHasPrefix(child, ours)))
                found.push_back(child);
        }
        return found;
    };
    // A group is signalled only while its child is registered (unreaped).
    const auto groups = [](int signal) {
        const std::lock_guard<std::mutex> lock(children().mutex);
        for (pid_t pid : children().running)
            ::kill(-pid, signal);
    };
    endTrees(roots, groups, SIGTERM, grace);
}

int reapOrphans()
{
    int reaped = 0;
    for (pid_t child : processTree::childrenOfThisProcess()) {
        const std::optional<processTree::Process> process = processTree::find(child);
        if (!process || !process->ended)
            continue;
        // Under the lock: a run's own child is never taken from it, and no
        // new child can take over this id while it is looked at.
        const std::lock_guard<std::mutex> lock(children().mutex);
        if (children().running.count(child))
            continue;
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child)
            ++reaped;
    }
    return reaped;
}
