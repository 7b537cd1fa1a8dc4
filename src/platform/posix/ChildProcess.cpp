#include "platform/ChildProcess.h"

#include <QElapsedTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <spawn.h>
#include <string>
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
                             const std::shared_ptr<ChildStop> &stop)
{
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
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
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
    qsizetype used = 0;
    constexpr qsizetype chunk = 64 * 1024;
    for (;;) {
        if (outcome.output.size() - used < chunk)
            outcome.output.resize(std::max<qsizetype>(used + chunk, outcome.output.size() * 2));
        const ssize_t n =
            read(fds[0], outcome.output.data() + used, size_t(outcome.output.size() - used));
        if (n > 0) {
            used += n;
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    outcome.output.truncate(used);
    close(fds[0]);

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
