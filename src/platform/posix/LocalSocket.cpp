#include "platform/LocalSocket.h"

#include <QFile>

#include <algorithm>
#include <chrono>

namespace {

SocketDeadline toDeadline(const QDeadlineTimer &deadline)
{
    if (deadline.isForever())
        return StreamSocket::kForever;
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
    switch (m_socket.connectTo(QFile::encodeName(path).toStdString(), toDeadline(deadline))) {
    case StreamSocket::Connect::Connected:
        return Connect::Connected;
    case StreamSocket::Connect::NoListener:
        return Connect::NoListener;
    case StreamSocket::Connect::Failed:
        break;
    }
    return Connect::Failed;
}

LocalSocket::Read LocalSocket::read(char *into, qsizetype max)
{
    const StreamSocket::Read got = m_socket.read(into, std::size_t(std::max<qsizetype>(max, 0)));
    switch (got.status) {
    case StreamSocket::Read::Status::Data:
        return {Read::Status::Data, qsizetype(got.bytes)};
    case StreamSocket::Read::Status::NothingYet:
        return {Read::Status::NothingYet, 0};
    case StreamSocket::Read::Status::EndOfStream:
        return {Read::Status::EndOfStream, 0};
    case StreamSocket::Read::Status::Failed:
        break;
    }
    return {Read::Status::Failed, 0};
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
