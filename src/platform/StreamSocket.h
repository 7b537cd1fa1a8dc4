#pragma once

#include <chrono>
#include <cstddef>
#include <string>

// Stream sockets named by a file (Unix-domain sockets), without Qt: the
// program users start hands links over with them before it loads any
// library, and LocalSocket (the Qt side) converts at its edge. Every
// descriptor is non-blocking and closed on exec; waiting is done only where
// a deadline is given. Failures keep the system's error number. Paths are
// the system's bytes.

/// When a wait ends; StreamSocket::kForever for never.
using SocketDeadline = std::chrono::steady_clock::time_point;

/// The system's text for the error number `error`, as strerror() gives it.
std::string systemErrorMessage(int error);

/// One connected socket, closed when destroyed.
class StreamSocket
{
public:
    static constexpr SocketDeadline kForever = SocketDeadline::max();

    enum class Connect {
        Connected,
        /// Nothing listens there: no socket file, a socket file nobody listens
        /// on, or a path longer than a socket address holds. error() still
        /// tells which.
        NoListener,
        Failed,
    };

    /// What read() found.
    struct Read
    {
        enum class Status {
            Data,        ///< `bytes` bytes were read
            NothingYet,  ///< nothing to read now; the peer may still send
            EndOfStream, ///< the peer closed its end and everything was read
            Failed,      ///< see error()
        };
        Status status = Status::NothingYet;
        std::size_t bytes = 0;
    };

    StreamSocket() = default;
    /// Takes over the connected socket `descriptor`.
    explicit StreamSocket(int descriptor) : m_fd(descriptor) {}
    ~StreamSocket();
    StreamSocket(StreamSocket &&other) noexcept;
    StreamSocket &operator=(StreamSocket &&other) noexcept;
    StreamSocket(const StreamSocket &) = delete;
    StreamSocket &operator=(const StreamSocket &) = delete;

    /// The longest socket file path a socket address holds, in bytes.
    static std::size_t longestPath();

    /// Connects to the socket file `path`. A listener whose queue of
    /// connections is full is tried again until `deadline`.
    Connect connectTo(const std::string &path, SocketDeadline deadline);

    bool isOpen() const { return m_fd >= 0; }
    int descriptor() const { return m_fd; }

    /// Reads at most `max` bytes into `into` without waiting.
    Read read(char *into, std::size_t max);
    /// Writes all `size` bytes of `data`, waiting for room until `deadline`.
    /// A peer that has gone makes it fail (EPIPE), never raises SIGPIPE. On
    /// failure some of the bytes may have been sent.
    bool writeAll(const char *data, std::size_t size, SocketDeadline deadline);
    /// Waits until something can be read (or the peer closed or failed);
    /// false when `deadline` passed first.
    bool waitForReadable(SocketDeadline deadline);

    void close();

    /// The error number of the last failed call (0 when none failed).
    int error() const { return m_error; }

private:
    int m_fd = -1;
    int m_error = 0;
};

/// A listening socket bound to a file, which is removed again on close().
class StreamListener
{
public:
    StreamListener() = default;
    ~StreamListener();
    StreamListener(const StreamListener &) = delete;
    StreamListener &operator=(const StreamListener &) = delete;

    /// Listens on the socket file `path`, which only this user may use
    /// (mode 0600). Whatever is at `path` already is removed first: the
    /// caller must make sure it belongs to no live listener (by holding a
    /// lock). A path longer than a socket address holds fails
    /// (ENAMETOOLONG) and creates nothing.
    bool listen(const std::string &path);
    bool isListening() const { return m_fd >= 0; }
    int descriptor() const { return m_fd; }

    /// The next waiting connection, without waiting; not open when there is
    /// none (error() is then 0) or accepting failed (error() says why).
    StreamSocket accept();

    /// Stops listening and removes the socket file.
    void close();

    int error() const { return m_error; }

private:
    int m_fd = -1;
    int m_error = 0;
    std::string m_path;
};
