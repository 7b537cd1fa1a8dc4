/*
 * Watches the main thread for stalls: once the window has first painted, a precise timer ticks and
 * tick() measures how late each tick came.
 */
#include "app/StallReport.h"

#include "app/AfterFirstPaint.h"

#include <QWidget>

#include <cstdio>

namespace {
constexpr int kTickMs = 5;
constexpr qint64 kReportFromMs = 10;
} // namespace

void StallReport::installIfAsked(QWidget &window)
{
    if (qEnvironmentVariableIntValue("VYRE_RUNNER_REPORT_STALLS") != 1)
        return;
    QWidget *parent = &window;
    runAfterFirstPaint(window, [parent] { new StallReport(parent); });
}

StallReport::StallReport(QObject *parent) : QObject(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(kTickMs);
    connect(&m_timer, &QTimer::timeout, this, &StallReport::tick);
    m_since.start();
    m_timer.start();
}

void StallReport::tick()
{
    // restart() also begins the next measurement. After 27 ms the gap is 22 and is printed; after
    // 12 ms it is 7 and stays silent.
    const qint64 gap = std::max<qint64>(0, m_since.restart() - kTickMs);
    if (gap < kReportFromMs)
        return;
    std::fprintf(stderr, "main-thread-stall-ms %lld\n", static_cast<long long>(gap));
    std::fflush(stderr);
}
