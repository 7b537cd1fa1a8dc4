#include "platform/PrivateFolders.h"

#include "platform/posix/FolderRules.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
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

bool createPrivateFile(const QString &path)
{
    return privateFiles::createPrivateFile(QFile::encodeName(path).toStdString());
}

Removal removeFile(const QString &path)
{
    return privateFiles::removeFile(QFile::encodeName(path).toStdString());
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
