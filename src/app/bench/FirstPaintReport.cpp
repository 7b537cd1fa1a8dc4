/*
 * Prints the clock time once the window's first paint is over. A filter on the whole application
 * spots that paint and queues a single report, which runs on a later turn of the event loop. The
 * report object then deletes itself, and its filter goes with it.
 */
#include "app/bench/FirstPaintReport.h"

#include "panel/AfterFirstPaint.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <cstdio>
#include <ctime>

namespace {

bool envFlag(const char *name)
{
    // Unset or non-numeric text reads as 0, so it leaves the aid off.
    return qEnvironmentVariableIntValue(name) == 1;
}

} // namespace

void FirstPaintReport::installIfAsked(QWidget &window)
{
    if (!envFlag("VYRE_RUNNER_REPORT_FIRST_PAINT"))
        return;
    auto *report = new FirstPaintReport(window, envFlag("VYRE_RUNNER_EXIT_AFTER_FIRST_PAINT"));
    // A filter on the window alone would miss the paints of its child widgets.
    QCoreApplication::instance()->installEventFilter(report);
}

qint64 FirstPaintReport::monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

FirstPaintReport::FirstPaintReport(QWidget &window, bool exitAfter)
    : QObject(&window), m_window(window), m_exitAfter(exitAfter)
{
}

bool FirstPaintReport::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_seen && isPaintOf(m_window, watched, event)) {
        m_seen = true;
        // The rest of the window paints after this widget, then the result
        // is flushed; all of it happens before the event loop runs this.
        QMetaObject::invokeMethod(this, &FirstPaintReport::report, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void FirstPaintReport::report()
{
    std::fprintf(stderr, "first-paint %lld\n", static_cast<long long>(monotonicNs()));
    std::fflush(stderr);
    if (m_exitAfter)
        QCoreApplication::exit(0);
    deleteLater();
}
