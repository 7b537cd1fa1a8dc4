/*
 * Adapts Qt callers to sockets that take standard types: paths become bytes in the file system's
 * encoding, timers become steady clock time points, and each call is then forwarded.
 */
#include "platform/LocalSocket.h"

#include <QFile>

#include <algorithm>
#include <chrono>

namespace {

SocketDeadline toDeadline(const QDeadlineTimer &deadline)
{
    // Must come first: a forever timer reports -1 ns remaining, which would give a deadline
    // already past.
    if (deadline.isForever())
        return StreamSocket::kForever;
    // An expired timer has 0 ns remaining, so its deadline is now.
    return std::chrono::steady_clock::now() +
           std::chrono::nanoseconds(deadline.remainingTimeNSecs());
}

} // namespace

QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(systemErrorMessage(error));
}

qsizetype LocalSocket::longestPath()
{
    return qsizetype(StreamSocket::longestPath());
}

LocalSocket::Connect LocalSocket::connectTo(const QString &path, QDeadlineTimer deadline)
{
    return m_socket.connectTo(QFile::encodeName(path).toStdString(), toDeadline(deadline));
}

LocalSocket::Read LocalSocket::read(char *into, qsizetype max)
{
    // A negative `max` becomes 0; cast directly, -1 would turn into a huge size.
    return m_socket.read(into, std::size_t(std::max<qsizetype>(max, 0)));
}

bool LocalSocket::writeAll(QByteArrayView data, QDeadlineTimer deadline)
{
    return m_socket.writeAll(data.data(), std::size_t(data.size()), toDeadline(deadline));
}

bool LocalSocket::waitForReadable(QDeadlineTimer deadline)
{
    return m_socket.waitForReadable(toDeadline(deadline));
}

bool LocalServer::listen(const QString &path)
{
    return m_listener.listen(QFile::encodeName(path).toStdString());
}

LocalSocket LocalServer::accept()
{
    return LocalSocket(m_listener.accept());
}
