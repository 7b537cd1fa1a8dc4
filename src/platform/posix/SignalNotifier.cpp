#include "platform/SignalNotifier.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

/// The pipe each caught signal is written to, by signal number, plus one:
/// 0 for none (static storage starts out zero). Read in the handler, so
/// lock-free atomics only.
std::atomic<int> g_writeFds[NSIG];

struct Arrival
{
    std::int32_t signalNumber;
    std::int64_t deliveredNs;
};

void onSignal(int number)
{
    const int savedErrno = errno;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const Arrival arrival{number, std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec};
    const int fd = g_writeFds[number].load(std::memory_order_acquire) - 1;
    if (fd >= 0)
        (void)!::write(fd, &arrival, sizeof arrival); // a full pipe drops it: one is pending
    errno = savedErrno;
}

} // namespace

/// One signal this notifier catches, and what it had before.
struct SignalNotifier::Caught
{
    int number;
    int previousFd; ///< as stored: plus one
    struct sigaction previousAction;
};

static_assert(std::atomic<int>::is_always_lock_free);

SignalNotifier::SignalNotifier(std::initializer_list<int> signalNumbers, IfIgnored ifIgnored,
                               QObject *parent)
    : QObject(parent)
{
    if (::pipe2(m_fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(m_fds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalNotifier::readPipe);
    for (const int number : signalNumbers) {
        if (number <= 0 || number >= NSIG)
            continue;
        struct sigaction current
        {
        };
        if (ifIgnored == IfIgnored::Leave && sigaction(number, nullptr, &current) == 0 &&
            current.sa_handler == SIG_IGN)
            continue;
        struct sigaction action
        {
        };
        action.sa_handler = onSignal;
        action.sa_flags = SA_RESTART | (number == SIGCHLD ? SA_NOCLDSTOP : 0);
        sigemptyset(&action.sa_mask);
        Caught caught{number, g_writeFds[number].load(), {}};
        // The pipe first: the handler never runs without one to write to.
        g_writeFds[number].store(m_fds[1] + 1, std::memory_order_release);
        if (sigaction(number, &action, &caught.previousAction) != 0) {
            g_writeFds[number].store(caught.previousFd);
            continue;
        }
        m_caught.push_back(caught);
    }
}

SignalNotifier::~SignalNotifier()
{
    // Last caught, first given back.
    for (auto it = m_caught.rbegin(); it != m_caught.rend(); ++it) {
        sigaction(it->number, &it->previousAction, nullptr);
        g_writeFds[it->number].store(it->previousFd, std::memory_order_release);
    }
    for (int fd : m_fds) {
        if (fd >= 0)
            ::close(fd);
    }
}

void SignalNotifier::readPipe()
{
    Arrival arrival{};
    while (::read(m_fds[0], &arrival, sizeof arrival) == sizeof arrival)
        Q_EMIT received(arrival.signalNumber, arrival.deliveredNs);
}
