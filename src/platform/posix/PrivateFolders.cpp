#include "platform/PrivateFolders.h"

#include "platform/posix/FolderRules.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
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
    return folderRules::isPrivateDirectory(QFile::encodeName(path).toStdString());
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
    return QFile::decodeName(
        folderRules::userCacheHome(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME")).c_str());
}

std::optional<RuntimeFolder> privateRuntimeDir(const QByteArray &xdgRuntimeDir,
                                               const QString &cacheHome, const QByteArray &home)
{
    const std::optional<folderRules::RuntimeDir> dir = folderRules::privateRuntimeDir(
        xdgRuntimeDir.toStdString(), QFile::encodeName(cacheHome).toStdString(),
        home.toStdString());
    if (!dir)
        return std::nullopt;
    return RuntimeFolder{QFile::decodeName(dir->path.c_str()), dir->fallback};
}

bool makeUserFolder(const QString &path, const QByteArray &home)
{
    return folderRules::makeUserFolder(QFile::encodeName(path).toStdString(), home.toStdString());
}

bool foreignHome(const QByteArray &home)
{
    return folderRules::foreignHome(home.toStdString());
}
