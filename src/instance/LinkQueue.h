#pragma once

#include <QElapsedTimer>
#include <QQueue>
#include <QStringList>
#include <QTimer>

#include <functional>

/// Hands opened links to the models in order, a few milliseconds' worth per
/// turn of the event loop, so a message of hundreds of long links keeps the
/// panel responsive while they are handled. No timer runs while it is empty.
class LinkQueue
{
public:
    static constexpr int kSliceMs = 15;

    explicit LinkQueue(std::function<void(const QString &)> handle);

    /// Queues `links` after those still waiting; handling starts in the next turn.
    void append(const QStringList &links);
    qsizetype pending() const { return m_pending.size(); }

private:
    void drain();

    std::function<void(const QString &)> m_handle;
    QQueue<QString> m_pending;
    QTimer m_timer;
};
