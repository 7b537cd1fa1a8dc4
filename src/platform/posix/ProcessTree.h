#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>
#include <vector>

/// What the child-process code (ChildProcess.cpp) needs to know of the
/// system's processes to end everything a run started, wherever it went.
/// Each system has its own file for it: `linux/ProcessTree.cpp` reads
/// /proc and holds processes by pidfd.
namespace processTree {

/// One process as the system lists it.
struct Process
{
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
    /// When it started (clock ticks since boot): with `pid`, it names one
    /// process for good, even after the id has been given to another.
    unsigned long long started = 0;
    bool ended = false; ///< ended and not yet reaped by its parent (a zombie)
};

/// Every process this user can see.
std::vector<Process> all();

/// The processes whose parent is this process (any of its threads).
std::vector<pid_t> childrenOfThisProcess();

/// One process, while it is there (ended or not).
std::optional<Process> find(pid_t pid);

/// Whether the environment `pid` was started with has a variable whose
/// "NAME=value" entry starts with `prefix`. False when it cannot be read
/// (another user's process, one that has ended).
bool environmentHasPrefix(pid_t pid, std::string_view prefix);

/// A hold on one process that keeps naming that process, and never another
/// that is later given its id: signals reach it or nothing.
class Handle
{
public:
    /// A hold on `process`, when it is still that process (same start).
    static std::optional<Handle> open(const Process &process);

    Handle(Handle &&other) noexcept;
    Handle &operator=(Handle &&other) noexcept;
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    ~Handle();

    pid_t pid() const { return m_process.pid; }
    const Process &process() const { return m_process; }
    /// Sends `signal`; false when the process has gone.
    bool signal(int signal) const;
    /// Whether it has ended (reaped or not).
    bool ended() const;
    /// A descriptor that becomes readable when it ends, or -1 when the
    /// system offers none (then ask ended() from time to time).
    int readableWhenEnded() const { return m_fd; }
    /// Reaps it when it has ended and is a child of this process; true then.
    bool reapIfChild() const;

private:
    Handle(const Process &process, int fd) : m_process(process), m_fd(fd) {}
    bool stillTheSame() const;

    Process m_process;
    int m_fd = -1;
};

} // namespace processTree
