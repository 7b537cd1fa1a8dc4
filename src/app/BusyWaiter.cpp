/*
 * Change signals are folded into one queued check, which asks the predicates on the next turn of
 * the event loop and ends the wait once none is busy. The deadline timer can end it too. Both
 * paths meet in finish(), whose flag lets the signal out a single time.
 */
#include "app/BusyWaiter.h"

BusyWaiter::BusyWaiter(QObject *parent) : QObject(parent)
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] { finish(true); });
}

bool BusyWaiter::anyBusy() const
{
    for (const auto &busy : m_busy) {
        if (busy())
            return true;
    }
    return false;
}

void BusyWaiter::start(std::chrono::milliseconds timeout)
{
    if (m_started)
        return;
    m_started = true;
    m_deadline.start(timeout);
    // Sources that are idle already may never announce a change; without this first check the wait
    // would then last until the deadline.
    scheduleCheck();
}

void BusyWaiter::scheduleCheck()
{
    if (!m_started || m_finished || m_checkQueued)
        return;
    m_checkQueued = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the check, so that a change raised while the predicates run can queue
        // another one.
        m_checkQueued = false;
        check();
    });
}

void BusyWaiter::check()
{
    if (!m_finished && !anyBusy())
        finish(false);
}

void BusyWaiter::finish(bool timedOut)
{
    if (m_finished)
        return;
    m_finished = true;
    m_deadline.stop();
    Q_EMIT finished(timedOut);
}
