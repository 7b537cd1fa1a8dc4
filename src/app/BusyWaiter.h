#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <vector>

/// Waits until none of its sources is busy any more, or until a deadline.
/// Each source is a predicate ("still working?") plus a signal that announces
/// changes. Idleness is judged a moment after a change (on the next turn of
/// the event loop), so work that ends and at once starts follow-up work is
/// not taken for finished.
class BusyWaiter : public QObject
{
    Q_OBJECT

public:
    explicit BusyWaiter(QObject *parent = nullptr);

    /// Adds a source: `busy` tells whether it is still working; `changed` of `sender` announces a
    /// change.
    template <typename Sender, typename Signal>
    void watch(const Sender *sender, Signal changed, std::function<bool()> busy)
    {
        m_busy.push_back(std::move(busy));
        connect(sender, changed, this, &BusyWaiter::scheduleCheck);
    }

    /// Starts waiting; call it after the work to wait for has been started.
    /// finished() follows exactly once, never from within this call.
    void start(std::chrono::milliseconds timeout);

    bool isFinished() const { return m_finished; }
    bool anyBusy() const;

Q_SIGNALS:
    /// All sources are idle (`timedOut` false), or the deadline passed first.
    void finished(bool timedOut);

private:
    void scheduleCheck();
    void check();
    void finish(bool timedOut);

    std::vector<std::function<bool()>> m_busy;
    QTimer m_deadline;
    bool m_started = false;
    bool m_finished = false;
    bool m_checkQueued = false;
};
