#include "app/bench/StallReport.h"

#include "panel/AfterFirstPaint.h"

#include <QWidget>

#include <cstdio>
#include <ctime>

namespace {
constexpr int kTickMs = 5;
constexpr qint64 kReportFromMs = 10;

/// CPU time this thread has used, in milliseconds.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}
} // namespace

void StallReport::installIfAsked(QWidget &window)
{
    if (qEnvironmentVariableIntValue("VYRE_RUNNER_REPORT_STALLS") != 1)
        return;
    QWidget *parent = &window;
    // One more turn: the launch steps that the same paint lets run come
    // first, whichever of the two watches saw the paint first.
    runAfterFirstPaint(
        window, [parent] { QTimer::singleShot(0, parent, [parent] { new StallReport(parent); }); });
}

StallReport::StallReport(QObject *parent) : QObject(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(kTickMs);
    connect(&m_timer, &QTimer::timeout, this, &StallReport::tick);
    m_since.start();
    m_cpuMs = threadCpuMs();
    m_timer.start();
}

void StallReport::tick()
{
    const qint64 gap = std::max<qint64>(0, m_since.restart() - kTickMs);
    const double cpu = threadCpuMs();
    const double used = cpu - m_cpuMs;
    m_cpuMs = cpu;
    if (gap < kReportFromMs)
        return;
    std::fprintf(stderr, "main-thread-stall-ms %lld cpu-ms %.0f\n", static_cast<long long>(gap),
                 used);
    std::fflush(stderr);
}
