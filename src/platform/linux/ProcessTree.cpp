// The process table through /proc, and holds on processes through pidfds
// (Linux 5.3 and later; before that, a process's start time is checked
// again before each signal).

#include "platform/posix/ProcessTree.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace processTree {

namespace {

/// Reads the whole of a small /proc file; empty when it cannot be read.
std::string readFile(const char *path, size_t most = 1 << 20)
{
    std::string text;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, size_t(n));
        if (text.size() >= most)
            break;
    }
    ::close(fd);
    return text;
}

/// The process `pid` from its stat file.
std::optional<Process> readStat(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    const std::string stat = readFile(path, 4096);
    // "PID (COMM) STATE PPID PGRP SESSION ...": COMM may hold anything,
    // parentheses included, so the fields start after the last ')'.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size())
        return std::nullopt;
    const char *field = stat.c_str() + close + 2;
    Process process;
    process.pid = pid;
    process.ended = *field == 'Z' || *field == 'X';
    // After the state: 1 ppid, 2 pgrp, … 19 starttime.
    char *end = nullptr;
    const char *at = field + 1;
    for (int index = 1; index <= 19; ++index) {
        const unsigned long long value = std::strtoull(at, &end, 10);
        if (end == at)
            return std::nullopt;
        if (index == 1)
            process.parent = pid_t(value);
        else if (index == 2)
            process.group = pid_t(value);
        else if (index == 19)
            process.started = value;
        at = end;
    }
    return process;
}

bool isNumber(const char *name)
{
    if (!*name)
        return false;
    for (const char *c = name; *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
    }
    return true;
}

int openPidfd(pid_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

} // namespace

std::vector<Process> all()
{
    std::vector<Process> processes;
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return processes;
    while (const dirent *entry = ::readdir(proc)) {
        if (!isNumber(entry->d_name))
            continue;
        if (std::optional<Process> process = readStat(pid_t(std::atoi(entry->d_name))))
            processes.push_back(*process);
    }
    ::closedir(proc);
    return processes;
}

std::vector<pid_t> childrenOfThisProcess()
{
    std::vector<pid_t> children;
    char path[320];
    std::snprintf(path, sizeof path, "/proc/%d/task", int(::getpid()));
    DIR *tasks = ::opendir(path);
    bool listed = false;
    if (tasks) {
        // Each thread lists the children it is the parent of.
        while (const dirent *entry = ::readdir(tasks)) {
            if (!isNumber(entry->d_name))
                continue;
            std::snprintf(path, sizeof path, "/proc/%d/task/%s/children", int(::getpid()),
                          entry->d_name);
            if (::access(path, R_OK) != 0)
                continue;
            listed = true;
            const std::string text = readFile(path);
            const char *at = text.c_str();
            char *end = nullptr;
            for (;;) {
                const long pid = std::strtol(at, &end, 10);
                if (end == at)
                    break;
                children.push_back(pid_t(pid));
                at = end;
            }
        }
        ::closedir(tasks);
    }
    if (!listed) {
        // A kernel without the children files: the whole table.
        for (const Process &process : all()) {
            if (process.parent == ::getpid())
                children.push_back(process.pid);
        }
    }
    return children;
}

std::optional<Process> find(pid_t pid)
{
    return readStat(pid);
}

bool environmentHasPrefix(pid_t pid, std::string_view prefix)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/environ", int(pid));
    const std::string environment = readFile(path, 1 << 22);
    for (size_t at = 0; at < environment.size();) {
        size_t end = environment.find('\0', at);
        if (end == std::string::npos)
            end = environment.size();
        if (std::string_view(environment).substr(at, end - at).starts_with(prefix))
            return true;
        at = end + 1;
    }
    return false;
}

std::optional<Handle> Handle::open(const Process &process)
{
    const int fd = openPidfd(process.pid);
    if (fd < 0 && errno != ENOSYS)
        return std::nullopt; // gone already
    Handle handle(process, fd);
    // The id may have gone to another process since the table was read: the
    // hold counts only when it is still the one that started then.
    if (!handle.stillTheSame())
        return std::nullopt;
    return handle;
}

Handle::Handle(Handle &&other) noexcept : m_process(other.m_process), m_fd(other.m_fd)
{
    other.m_fd = -1;
}

Handle &Handle::operator=(Handle &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_process = other.m_process;
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

Handle::~Handle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool Handle::stillTheSame() const
{
    const std::optional<Process> now = readStat(m_process.pid);
    return now && now->started == m_process.started;
}

bool Handle::signal(int signal) const
{
    if (m_fd >= 0)
        return ::syscall(SYS_pidfd_send_signal, m_fd, signal, nullptr, 0) == 0;
    // Without pidfds: checked just before, a small window remains.
    return stillTheSame() && ::kill(m_process.pid, signal) == 0;
}

bool Handle::ended() const
{
    if (m_fd >= 0) {
        pollfd wait = {m_fd, POLLIN, 0};
        return ::poll(&wait, 1, 0) > 0;
    }
    const std::optional<Process> now = readStat(m_process.pid);
    return !now || now->started != m_process.started || now->ended;
}

bool Handle::reapIfChild() const
{
    if (m_fd < 0)
        return false; // left to the reaping of orphans
    siginfo_t info = {};
    int result;
    while ((result = ::waitid(idtype_t(P_PIDFD), id_t(m_fd), &info, WEXITED | WNOHANG)) < 0 &&
           errno == EINTR) {
    }
    return result == 0 && info.si_pid != 0;
}

} // namespace processTree
