#pragma once

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTimer>

namespace fixtures {

/// Runs the event loop until the work already queued on it has run: posted
/// events, queued calls and zero-delay timers (a "next turn" of the code
/// under test, `QTimer::singleShot(0, ...)`, `QCoro::sleepFor(0ms)`). A
/// zero-delay timer started now fires after every one started before it;
/// the events posted until then are delivered right after it at the latest.
/// For tests that show something does NOT happen once that queued work is done.
[[nodiscard]] inline bool runQueuedWork()
{
    QTimer last;
    last.setSingleShot(true);
    QSignalSpy fired(&last, &QTimer::timeout);
    last.start(0);
    if (!fired.wait(10000))
        return false;
    QCoreApplication::processEvents(); // what was posted before, or by the timers of that turn
    return true;
}

} // namespace fixtures
