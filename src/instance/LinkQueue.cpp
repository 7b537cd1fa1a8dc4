/*
 * Passes queued links to a handler from a zero-interval, single-shot timer. append() fills the
 * queue and starts the timer; drain() starts it again while links remain, letting other events run
 * in between.
 */
#include "instance/LinkQueue.h"

LinkQueue::LinkQueue(std::function<void(const QString &)> handle) : m_handle(std::move(handle))
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(0);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { drain(); });
}

void LinkQueue::append(const QStringList &links)
{
    for (const QString &link : links)
        m_pending.enqueue(link);
    if (!m_pending.isEmpty() && !m_timer.isActive())
        m_timer.start();
}

void LinkQueue::drain()
{
    QElapsedTimer spent;
    spent.start();
    // At least one link per turn, then as many as fit in the slice.
    do {
        // Taken out before the call, so pending() no longer counts it inside the handler.
        const QString link = m_pending.dequeue();
        m_handle(link);
    } while (!m_pending.isEmpty() && !spent.hasExpired(kSliceMs));
    if (!m_pending.isEmpty())
        m_timer.start();
}
