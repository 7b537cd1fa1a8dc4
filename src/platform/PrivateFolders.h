#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

// Folders and sockets that only this user can reach: where the single
// instance keeps its socket and lock, and who is on the other end.

/// A folder only this user can use for the instance's socket and lock:
/// `xdgRuntimeDir` when it names a directory owned by the user that no one
/// else may enter, else `<tmpBase>/vyre-runner-<uid>`, created with mode 0700
/// when missing (an existing one must be a real directory owned by the user;
/// its mode is narrowed to 0700). Nothing when no such folder can be had.
std::optional<QString>
privateRuntimeDir(const QByteArray &xdgRuntimeDir = qgetenv("XDG_RUNTIME_DIR"),
                  const QString &tmpBase = QStringLiteral("/tmp"));

/// Whether `path` is a directory (not a symbolic link) owned by this user
/// that grants nothing to group or others.
bool isPrivateDirectory(const QString &path);

/// Whether the peer of the connected local socket `descriptor` runs as this
/// user. Where the system cannot tell, the private folder and the socket's
/// own mode keep others out and the answer is yes.
bool localPeerIsThisUser(qintptr descriptor);
