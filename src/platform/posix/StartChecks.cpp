#include "platform/StartChecks.h"

#include "platform/posix/FolderRules.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

namespace startChecks {

std::optional<InstanceFolder> instanceFolder()
{
    const char *xdg = std::getenv("XDG_RUNTIME_DIR");
    const char *home = std::getenv("HOME");
    const std::optional<folderRules::RuntimeDir> dir = folderRules::privateRuntimeDir(
        xdg ? xdg : "", folderRules::userCacheHome(std::getenv("XDG_CACHE_HOME"), home),
        home ? home : "");
    if (!dir || !folderRules::isPrivateDirectory(dir->path))
        return std::nullopt;
    return InstanceFolder{dir->path, dir->fallback};
}

LockState probeLock(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno == ENOENT ? LockState::Free : LockState::Unknown;
    // The instance holds it with flock (LockFile): the same kind of lock, so
    // this attempt fails exactly while that one is held.
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    const int error = rc == 0 ? 0 : errno;
    ::close(fd); // gives up a lock this took
    if (rc == 0)
        return LockState::Free;
    return error == EWOULDBLOCK ? LockState::Held : LockState::Unknown;
}

std::string ownProgram()
{
#ifdef __APPLE__
    char path[PATH_MAX];
    uint32_t size = sizeof path;
    if (_NSGetExecutablePath(path, &size) != 0)
        return {};
    char resolved[PATH_MAX];
    return realpath(path, resolved) ? std::string(resolved) : std::string();
#else
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    return std::string(path, std::size_t(n));
#endif
}

} // namespace startChecks
