#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QWidget;

/// A measurement aid for the big-output benchmark (bench/bench_bigoutput.sh),
/// inert unless asked for through the environment:
///   VYRE_RUNNER_REPORT_STALLS=1  from the first paint of the window on, a
///                                timer on the main thread ticks every 5 ms;
///                                each gap between two ticks of 10 ms or more
///                                (less the tick interval) is printed as
///                                "main-thread-stall-ms <ms> cpu-ms <ms>" to
///                                stderr, with the CPU time the main thread
///                                used in it (a gap with little CPU time is
///                                the machine not running the thread, not
///                                the thread being busy).
/// It changes nothing else in the application; without the variable no timer
/// runs, so the idle figures are untouched.
class StallReport : public QObject
{
    Q_OBJECT

public:
    /// Watches from the first paint of `window` on when the environment asks
    /// for it; otherwise does nothing.
    static void installIfAsked(QWidget &window);

private:
    explicit StallReport(QObject *parent);
    void tick();

    QTimer m_timer;
    QElapsedTimer m_since;
    double m_cpuMs = 0;
};
