#include "platform/PrivateFolders.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

bool localPeerIsThisUser(qintptr descriptor)
{
#ifdef SO_PEERCRED
    struct ucred cred = {};
    socklen_t length = sizeof cred;
    if (getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return false;
    return cred.uid == geteuid();
#else
    Q_UNUSED(descriptor);
    return true; // the folder and the socket's own mode keep others out
#endif
}

FileLock::~FileLock()
{
    unlock();
}

FileLock::Result FileLock::tryLock(const QString &path)
{
    unlock();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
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

void FileLock::unlock()
{
    if (m_fd < 0)
        return;
    ::close(m_fd); // closing the only descriptor of the open file drops the lock
    m_fd = -1;
}

bool createPrivateFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

Removal removeFile(const QString &path)
{
    if (::unlink(QFile::encodeName(path).constData()) == 0)
        return Removal::Removed;
    return errno == ENOENT ? Removal::AlreadyGone : Removal::Failed;
}

bool isPrivateDirectory(const QString &path)
{
    if (path.isEmpty())
        return false;
    struct stat st = {};
    if (lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

bool writableByOthers(const QString &path)
{
    struct stat st = {};
    if (path.isEmpty() || stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return false;
    return !(S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX));
}

QString userCacheHome()
{
    const QString xdg = qEnvironmentVariable("XDG_CACHE_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg);
    return QDir::homePath() + QStringLiteral("/.cache");
}

namespace {

// Makes `path` a directory of this user's that only this user can enter:
// created with mode 0700 when missing, else it must be a real directory (not
// a symbolic link) owned by the user, and its mode is narrowed to 0700.
bool makePrivateDirectory(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st = {};
    if (lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return false;
    if ((st.st_mode & 077) != 0 && chmod(native.constData(), 0700) != 0)
        return false;
    return isPrivateDirectory(path);
}

} // namespace

std::optional<RuntimeFolder> privateRuntimeDir(const QByteArray &xdgRuntimeDir,
                                               const QString &cacheHome)
{
    // The very path that is given back is the one checked: "link/" would
    // pass as the directory the link leads to, "link" would not.
    const QString given = QFile::decodeName(xdgRuntimeDir);
    const QString xdg = given.isEmpty() ? QString() : QDir::cleanPath(given);
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg) && isPrivateDirectory(xdg))
        return RuntimeFolder{xdg, false};

    if (cacheHome.isEmpty() || !QDir::isAbsolutePath(cacheHome) || !QDir().mkpath(cacheHome))
        return std::nullopt;
    const QString app = QDir(QDir::cleanPath(cacheHome)).filePath(QStringLiteral("vyre-runner"));
    const QString run = app + QStringLiteral("/run");
    if (!makePrivateDirectory(app) || !makePrivateDirectory(run))
        return std::nullopt;
    return RuntimeFolder{run, true};
}
