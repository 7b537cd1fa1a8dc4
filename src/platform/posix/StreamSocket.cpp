#include "platform/StreamSocket.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <utility>

namespace {

// strerror_r comes in two forms; either gives the text.
[[maybe_unused]] const char *errorTextOf(int result, const char *buffer)
{
    return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char *errorTextOf(const char *result, const char *)
{
    return result;
}

/// `path` as a socket address; false (ENAMETOOLONG) when it does not fit
/// with its terminating zero byte.
bool addressOf(const std::string &path, sockaddr_un *address, int *error)
{
    *address = {};
    address->sun_family = AF_UNIX;
    if (path.empty() || path.find('\0') != std::string::npos) {
        *error = path.empty() ? ENOENT : EINVAL;
        return false;
    }
    if (path.size() >= sizeof address->sun_path) {
        *error = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address->sun_path, path.data(), path.size());
    return true;
}

/// Milliseconds left until `deadline` for poll(), rounded up: -1 for none,
/// else 0 or more.
int pollTimeout(SocketDeadline deadline)
{
    if (deadline == StreamSocket::kForever)
        return -1;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= left.zero())
        return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return int(std::min<decltype(ms)>(ms, INT_MAX));
}

bool expired(SocketDeadline deadline)
{
    return deadline != StreamSocket::kForever && std::chrono::steady_clock::now() >= deadline;
}

/// Waits for `events` on `fd` until `deadline`: the events that came, or 0
/// when the deadline passed; -1 (errno set) when poll() failed.
int waitFor(int fd, short events, SocketDeadline deadline)
{
    for (;;) {
        pollfd p = {fd, events, 0};
        const int ready = ::poll(&p, 1, pollTimeout(deadline));
        if (ready > 0)
            return p.revents;
        if (ready == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

int newSocket()
{
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

} // namespace

std::string systemErrorMessage(int error)
{
    char buffer[256] = {};
    return errorTextOf(strerror_r(error, buffer, sizeof buffer), buffer);
}

std::size_t StreamSocket::longestPath()
{
    return sizeof(sockaddr_un{}.sun_path) - 1; // one byte for the terminating zero
}

StreamSocket::~StreamSocket()
{
    close();
}

StreamSocket::StreamSocket(StreamSocket &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_error(other.m_error)
{
}

StreamSocket &StreamSocket::operator=(StreamSocket &&other) noexcept
{
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
        m_error = other.m_error;
    }
    return *this;
}

void StreamSocket::close()
{
    if (m_fd >= 0)
        ::close(m_fd); // closes even when interrupted; never retried
    m_fd = -1;
}

StreamSocket::Connect StreamSocket::connectTo(const std::string &path, SocketDeadline deadline)
{
    close();
    m_error = 0;
    sockaddr_un address;
    if (!addressOf(path, &address, &m_error))
        return m_error == ENAMETOOLONG || m_error == ENOENT ? Connect::NoListener : Connect::Failed;
    m_fd = newSocket();
    if (m_fd < 0) {
        m_error = errno;
        return Connect::Failed;
    }
    for (;;) {
        if (::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
            return Connect::Connected;
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error == EAGAIN) {
            // The listener's queue is full: a stream socket of this kind is
            // not connected in the background, so ask again shortly.
            if (expired(deadline)) {
                m_error = ETIMEDOUT;
                break;
            }
            const int left = pollTimeout(deadline); // -1: no deadline
            ::poll(nullptr, 0, left < 0 ? 10 : std::min(10, left));
            continue;
        }
        if (error == EINPROGRESS) {
            const int events = waitFor(m_fd, POLLOUT, deadline);
            if (events < 0) {
                m_error = errno;
                break;
            }
            if (events == 0) {
                m_error = ETIMEDOUT;
                break;
            }
            int result = 0;
            socklen_t length = sizeof result;
            if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &result, &length) != 0)
                result = errno;
            if (result == 0)
                return Connect::Connected;
            m_error = result;
            break;
        }
        m_error = error;
        break;
    }
    close();
    return m_error == ENOENT || m_error == ECONNREFUSED ? Connect::NoListener : Connect::Failed;
}

StreamSocket::Read StreamSocket::read(char *into, std::size_t max)
{
    if (m_fd < 0) {
        m_error = EBADF;
        return {Read::Status::Failed, 0};
    }
    for (;;) {
        const ssize_t got = ::recv(m_fd, into, max, 0);
        if (got > 0)
            return {Read::Status::Data, std::size_t(got)};
        if (got == 0)
            return {max > 0 ? Read::Status::EndOfStream : Read::Status::NothingYet, 0};
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return {Read::Status::NothingYet, 0};
        m_error = errno;
        return {Read::Status::Failed, 0};
    }
}

bool StreamSocket::writeAll(const char *data, std::size_t size, SocketDeadline deadline)
{
    if (m_fd < 0) {
        m_error = EBADF;
        return false;
    }
    const char *at = data;
    std::size_t left = size;
    while (left > 0) {
        const ssize_t sent = ::send(m_fd, at, left, MSG_NOSIGNAL);
        if (sent >= 0) {
            at += sent;
            left -= std::size_t(sent);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            m_error = errno;
            return false;
        }
        const int events = waitFor(m_fd, POLLOUT, deadline);
        if (events < 0) {
            m_error = errno;
            return false;
        }
        if (events == 0) {
            m_error = ETIMEDOUT;
            return false;
        }
        // Room, or a hang-up or error that the next send() reports.
    }
    return true;
}

bool StreamSocket::waitForReadable(SocketDeadline deadline)
{
    if (m_fd < 0) {
        m_error = EBADF;
        return true; // the next read() says so
    }
    const int events = waitFor(m_fd, POLLIN, deadline);
    if (events < 0) {
        m_error = errno;
        return true;
    }
    if (events == 0) {
        m_error = ETIMEDOUT;
        return false;
    }
    return true;
}

StreamListener::~StreamListener()
{
    close();
}

bool StreamListener::listen(const std::string &path)
{
    close();
    m_error = 0;
    sockaddr_un address;
    if (!addressOf(path, &address, &m_error))
        return false;
    // The caller holds the lock, so a socket file left here belongs to a
    // listener that is gone.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        m_error = errno;
        return false;
    }
    const int fd = newSocket();
    if (fd < 0) {
        m_error = errno;
        return false;
    }
    // Nobody can connect before listen(), so the mode is set in between.
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        m_error = errno;
        ::close(fd);
        return false;
    }
    if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0 || ::listen(fd, 50) != 0) {
        m_error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    m_fd = fd;
    m_path = path;
    return true;
}

StreamSocket StreamListener::accept()
{
    m_error = 0;
    if (m_fd < 0) {
        m_error = EBADF;
        return {};
    }
    for (;;) {
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0)
            return StreamSocket(fd);
        // A connection that was given up before it was taken: take the next.
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            m_error = errno;
        return {};
    }
}

void StreamListener::close()
{
    if (m_fd < 0)
        return;
    ::close(m_fd);
    m_fd = -1;
    ::unlink(m_path.c_str());
    m_path.clear();
}
