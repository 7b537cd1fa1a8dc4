/*
 * Both waits suspend on a single-shot QTimer held in the coroutine frame, so the calling thread
 * needs a running event loop.
 */
#include "core/Coroutines.h"

#include <QTimer>

#include <QCoroTimer>

QCoro::Task<> nextEventLoopTurn()
{
    return sleepPrecisely(std::chrono::milliseconds(0));
}

QCoro::Task<> sleepPrecisely(std::chrono::milliseconds duration)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    timer.start(duration);
    co_await timer;
}
