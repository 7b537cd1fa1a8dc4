#include "platform/ChildProcess.h"

#include "core/BackgroundJobs.h"

#include <QElapsedTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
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
/// it before it is reaped, so a pid found here always names our child (or
/// its zombie) and its process group: never a stranger that reused the pid.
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

void signalGroups(const std::set<pid_t> &pids, int signal)
{
    for (pid_t pid : pids)
        ::kill(-pid, signal);
}

/// Waits up to `limit` until no registered child is left; true when none is.
bool waitUntilNoChildren(std::chrono::milliseconds limit)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        {
            const std::lock_guard<std::mutex> lock(children().mutex);
            if (children().running.empty())
                return true;
        }
        if (waited.hasExpired(limit.count()))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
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

/// Reads the child's output from the read end `fd` until the pipe reaches end
/// of file or the child has exited, whichever comes first. Once it has exited,
/// everything it wrote is already in the pipe: that is read, then reading
/// stops after a short grace, even when something it started still holds the
/// write end. The child is left unreaped.
Output readUntilExit(int fd, pid_t pid, qsizetype limit)
{
    Output output;
    output.limit = limit;
    (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Readable once the child has exited. Without one (an old kernel, no
    // descriptor left), the exit is looked for between waits instead.
    const int exitFd = int(syscall(SYS_pidfd_open, pid, 0));
    constexpr int kPollWithoutExitFdMs = 100;
    bool open = true;
    while (open) {
        pollfd waits[2] = {{fd, POLLIN, 0}, {exitFd, POLLIN, 0}};
        const int ready = poll(waits, exitFd >= 0 ? 2 : 1, exitFd >= 0 ? -1 : kPollWithoutExitFdMs);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0 && waits[0].revents != 0)
            open = readAvailable(fd, output);
        const bool exited = exitFd >= 0 ? (ready > 0 && waits[1].revents != 0) : hasExited(pid);
        if (open && exited) {
            // What the child wrote before it exited is in the pipe now; a
            // little more time lets output of its last moment in as well.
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
            break;
        }
    }
    if (exitFd >= 0)
        close(exitFd);
    output.bytes.truncate(output.used);
    return output;
}

} // namespace

void ChildStop::request()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_requested = true;
    if (m_pid == 0)
        return;
    // Still registered (it leaves the registry only after m_pid is cleared),
    // so the group is this child's.
    const std::lock_guard<std::mutex> registry(children().mutex);
    if (children().running.count(m_pid))
        ::kill(-m_pid, SIGTERM);
}

ChildOutcome runChildProcess(const QString &program, const QStringList &arguments,
                             const QMap<QString, QString> &extraEnvironment,
                             const std::shared_ptr<ChildStop> &stop, qsizetype outputLimit)
{
    // A job that got no thread of its own runs where it was started: it
    // starts no child there, and fails for the reason it got no thread.
    if (const int error = jobThreadError())
        return launchFailure(error);

    std::string path = program.toStdString();
    std::vector<std::string> argStrings;
    argStrings.reserve(arguments.size() + 1);
    argStrings.push_back(path);
    for (const auto &arg : arguments)
        argStrings.push_back(arg.toStdString());
    std::vector<std::string> envStrings = mergedEnvironment(extraEnvironment);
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
    if (stop) {
        const std::lock_guard<std::mutex> lock(stop->m_mutex);
        stop->m_pid = pid;
        if (stop->m_requested)
            ::kill(-pid, SIGTERM);
    }

    ChildOutcome outcome;
    Output output = readUntilExit(fds[0], pid, outputLimit);
    close(fds[0]);
    if (output.overLimit()) {
        // Still registered, so the group is this child's.
        ::kill(-pid, SIGKILL);
        outcome.outputLimitReached = true;
    }
    outcome.output = std::move(output.bytes);

    // Wait for the exit without reaping, leave the registry, then reap.
    siginfo_t info = {};
    while (waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    if (stop) {
        const std::lock_guard<std::mutex> lock(stop->m_mutex);
        stop->m_pid = 0;
    }
    {
        const std::lock_guard<std::mutex> lock(children().mutex);
        children().running.erase(pid);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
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
        signalGroups(children().running, SIGTERM);
    }
    if (waitUntilNoChildren(grace))
        return;
    {
        const std::lock_guard<std::mutex> lock(children().mutex);
        signalGroups(children().running, SIGKILL);
    }
    waitUntilNoChildren(std::chrono::seconds(1));
}
