#include "platform/PrivateFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#ifdef __APPLE__
#include <sys/random.h>
#endif

namespace privateFiles {

bool createPrivateFile(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

Removal removeFile(const std::string &path)
{
    if (::unlink(path.c_str()) == 0)
        return Removal::Removed;
    return errno == ENOENT ? Removal::AlreadyGone : Removal::Failed;
}

bool randomBytes(char *into, std::size_t size)
{
    // getentropy() gives at most 256 bytes a call, from the kernel's pool.
    while (size > 0) {
        const std::size_t n = size < 256 ? size : 256;
        if (::getentropy(into, n) != 0)
            return false;
        into += n;
        size -= n;
    }
    return true;
}

} // namespace privateFiles

LockFile::~LockFile()
{
    unlock();
}

LockFile::Result LockFile::tryLock(const std::string &path)
{
    unlock();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        m_error = errno;
        return Result::Failed;
    }
    // flock: bound to this open file, so another open of the same file (in
    // this process or any other) cannot take it while this one holds it.
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        m_error = errno;
        ::close(fd);
        return m_error == EWOULDBLOCK ? Result::HeldElsewhere : Result::Failed;
    }
    m_fd = fd;
    m_error = 0;
    return Result::Locked;
}

void LockFile::unlock()
{
    if (m_fd < 0)
        return;
    ::close(m_fd); // closing the only descriptor of the open file drops the lock
    m_fd = -1;
}
