#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QString>
#include <QtGlobal>

#include <utility>

#include "platform/StreamSocket.h"

// Stream sockets named by a file (Unix-domain sockets): the single instance
// listens on one and later starts connect to it. The Qt face of
// StreamSocket and StreamListener (platform/StreamSocket.h): paths are
// QStrings, deadlines QDeadlineTimers. Every descriptor is non-blocking and
// closed on exec; waiting is done only where a deadline is given. Failures
// keep the system's error number, and errorString() gives the system's text
// for it.

/// The system's text for the error number `error`, as strerror() gives it.
QString systemErrorText(int error);

/// One connected socket, closed when destroyed.
class LocalSocket
{
public:
    /// How connecting ended, and what read() found: as for StreamSocket.
    using Connect = StreamSocket::Connect;
    using Read = StreamSocket::Read;

    LocalSocket() = default;
    /// Takes over the connected socket `descriptor`.
    explicit LocalSocket(int descriptor) : m_socket(descriptor) {}
    explicit LocalSocket(StreamSocket socket) : m_socket(std::move(socket)) {}
    LocalSocket(LocalSocket &&other) noexcept = default;
    LocalSocket &operator=(LocalSocket &&other) noexcept = default;
    LocalSocket(const LocalSocket &) = delete;
    LocalSocket &operator=(const LocalSocket &) = delete;

    /// The longest socket file path a socket address holds, in bytes.
    static qsizetype longestPath();

    /// Connects to the socket file `path`. A listener whose queue of
    /// connections is full is tried again until `deadline`.
    Connect connectTo(const QString &path, QDeadlineTimer deadline);

    bool isOpen() const { return m_socket.isOpen(); }
    int descriptor() const { return m_socket.descriptor(); }

    /// Reads at most `max` bytes into `into` without waiting.
    Read read(char *into, qsizetype max);
    /// Writes all of `data`, waiting for room until `deadline`. A peer that
    /// has gone makes it fail (EPIPE), never raises SIGPIPE. On failure some
    /// of the bytes may have been sent.
    bool writeAll(QByteArrayView data, QDeadlineTimer deadline);
    /// Waits until something can be read (or the peer closed or failed);
    /// false when `deadline` passed first.
    bool waitForReadable(QDeadlineTimer deadline);

    void close() { m_socket.close(); }

    /// The error number of the last failed call (0 when none failed).
    int error() const { return m_socket.error(); }
    QString errorString() const { return systemErrorText(error()); }

private:
    StreamSocket m_socket;
};

/// A listening socket bound to a file, which is removed again on close().
class LocalServer
{
public:
    LocalServer() = default;
    LocalServer(const LocalServer &) = delete;
    LocalServer &operator=(const LocalServer &) = delete;

    /// Listens on the socket file `path`, which only this user may use
    /// (mode 0600). Whatever is at `path` already is removed first: the
    /// caller must make sure it belongs to no live listener (by holding a
    /// lock). A path longer than a socket address holds fails
    /// (ENAMETOOLONG) and creates nothing.
    bool listen(const QString &path);
    bool isListening() const { return m_listener.isListening(); }
    int descriptor() const { return m_listener.descriptor(); }

    /// The next waiting connection, without waiting; not open when there is
    /// none (error() is then 0) or accepting failed (error() says why).
    LocalSocket accept();

    /// Stops listening and removes the socket file.
    void close() { m_listener.close(); }

    int error() const { return m_listener.error(); }
    QString errorString() const { return systemErrorText(error()); }

private:
    StreamListener m_listener;
};
