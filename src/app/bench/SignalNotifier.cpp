/*
 * Carries signals from the handler, where Qt calls are not allowed, to the event loop through a
 * pipe. The handler writes one fixed-size record per signal, the socket notifier wakes readPipe(),
 * and that emits received() for each record. The write end is a global because a plain handler
 * gets no context pointer.
 */
#include "app/bench/SignalNotifier.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_writeFd = -1;

struct Arrival
{
    std::int32_t signalNumber;
    std::int64_t deliveredNs;
};

void onSignal(int number)
{
    // write() may change errno, which the interrupted code could be about to read.
    const int savedErrno = errno;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const Arrival arrival{number, std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec};
    (void)!::write(g_writeFd, &arrival, sizeof arrival);
    errno = savedErrno;
}

} // namespace

SignalNotifier::SignalNotifier(std::initializer_list<int> signalNumbers, QObject *parent)
    : QObject(parent)
{
    if (::pipe2(m_fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    // Set before the handlers are installed, so none of them runs with -1.
    g_writeFd = m_fds[1];
    m_notifier = new QSocketNotifier(m_fds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalNotifier::readPipe);
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int number : signalNumbers)
        sigaction(number, &action, nullptr);
}

SignalNotifier::~SignalNotifier()
{
    for (int fd : m_fds) {
        if (fd >= 0)
            ::close(fd);
    }
}

void SignalNotifier::readPipe()
{
    Arrival arrival{};
    // The read end does not block: once the pipe is empty, read() returns -1 and the loop ends.
    while (::read(m_fds[0], &arrival, sizeof arrival) == sizeof arrival)
        Q_EMIT received(arrival.signalNumber, arrival.deliveredNs);
}
