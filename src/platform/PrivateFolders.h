#pragma once

#include "platform/PrivateFiles.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

// Folders and sockets that only this user can reach: where the single
// instance keeps its socket and lock, and who is on the other end.

/// The user's cache folder: `$XDG_CACHE_HOME` when it is an absolute path,
/// else `~/.cache`.
QString userCacheHome();

/// A folder for the instance's socket and lock.
struct RuntimeFolder
{
    QString path;
    /// True when `XDG_RUNTIME_DIR` could not be used and the folder in the
    /// user's cache folder was taken instead.
    bool fallback = false;
};

/// A folder only this user can use for the instance's socket and lock:
/// `xdgRuntimeDir` when it names a directory owned by the user that no one
/// else may enter, else `<cacheHome>/vyre-runner/run`. Unlike a fixed name
/// in a shared folder such as /tmp, no other user can create that one first.
/// Missing folders are made as makeUserFolder() makes them; existing levels
/// below the cache folder must be real directories (not symbolic links)
/// owned by the user, and their mode is narrowed to 0700. Nothing when no
/// such folder can be had.
std::optional<RuntimeFolder>
privateRuntimeDir(const QByteArray &xdgRuntimeDir = qgetenv("XDG_RUNTIME_DIR"),
                  const QString &cacheHome = userCacheHome(),
                  const QByteArray &home = qgetenv("HOME"));

/// Makes the folder `path` and every missing folder above it, each one it
/// creates with mode 0700 whatever the umask (as XDG folders are made). None
/// is created inside `home` (the HOME folder) when another user owns it: a
/// program run as root with a user's HOME would leave folders the user
/// cannot change. True when `path` then is a directory.
bool makeUserFolder(const QString &path, const QByteArray &home = qgetenv("HOME"));

/// Whether `home` names a folder another user owns (or none at all), where
/// nothing is created.
bool foreignHome(const QByteArray &home = qgetenv("HOME"));

/// Whether `path` is a directory (not a symbolic link) owned by this user
/// that grants nothing to group or others.
bool isPrivateDirectory(const QString &path);

/// Whether the group or others can change what `path` names (following
/// symbolic links): it is writable by them, and, for a directory, has no
/// sticky bit (which keeps each entry to its owner, as in /tmp). False when
/// it is not there.
bool writableByOthers(const QString &path);

/// Creates `path` as a new empty file that only this user can read and
/// write; false when something of that name exists or it cannot be made.
bool createPrivateFile(const QString &path);

/// Removes the file `path` in one step of the file system: of several
/// processes racing to remove the same file, exactly one sees Removed.
Removal removeFile(const QString &path);

/// Whether the peer of the connected local socket `descriptor` runs as this
/// user. Where the system cannot tell, the private folder and the socket's
/// own mode keep others out and the answer is yes.
bool localPeerIsThisUser(qintptr descriptor);
