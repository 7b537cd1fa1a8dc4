/*
 * Checks who owns a folder, what its mode grants and who is at the other end of a socket,
 * comparing with the effective user id. A failed system call counts as a refusal.
 */
#include "platform/PrivateFolders.h"

#include <QDir>
#include <QFile>

#include <cerrno>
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

bool isPrivateDirectory(const QString &path)
{
    if (path.isEmpty())
        return false;
    struct stat st = {};
    if (lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    // The mask covers the group's and others' bits: 0700 leaves 0 and passes, 0750 leaves 050 and
    // fails.
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

std::optional<QString> privateRuntimeDir(const QByteArray &xdgRuntimeDir, const QString &tmpBase)
{
    const QString xdg = QFile::decodeName(xdgRuntimeDir);
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg) && isPrivateDirectory(xdg))
        return QDir::cleanPath(xdg);

    const QString dir = QDir(tmpBase).filePath(QStringLiteral("vyre-runner-%1").arg(geteuid()));
    const QByteArray native = QFile::encodeName(dir);
    // A folder that already exists is no failure here; the lstat below decides whether it is a
    // real directory of this user. Only then may its mode be narrowed.
    if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    struct stat st = {};
    if (lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return std::nullopt;
    if ((st.st_mode & 077) != 0 && chmod(native.constData(), 0700) != 0)
        return std::nullopt;
    if (!isPrivateDirectory(dir))
        return std::nullopt;
    return dir;
}
