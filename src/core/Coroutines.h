#pragma once

#include <QCoroTask>

#include <chrono>
#include <utility>

/// Lets a started task run on by itself; nobody awaits it. A QCoro task
/// starts at once, and its coroutine frame outlives the Task object until
/// the coroutine ends. The coroutine must guard its owner with a `JobScope`
/// job (or own everything it touches).
template <typename T> void startDetached(QCoro::Task<T> &&task)
{
    QCoro::Task<T> dropped = std::move(task);
    (void)dropped;
}

/// Completes on a later turn of the event loop, never at once: whatever the
/// caller starts after the awaiting coroutine suspends goes first.
QCoro::Task<> nextEventLoopTurn();

/// Completes after `duration`, measured by a precise timer: never early (a
/// coarse timer may fire up to 5% before its time).
QCoro::Task<> sleepPrecisely(std::chrono::milliseconds duration);
