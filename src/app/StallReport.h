#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

/// A measurement aid for the big-output benchmark (bench/bench_bigoutput.sh),
/// inert unless asked for through the environment:
///   VYRE_RUNNER_REPORT_STALLS=1  a timer on the main thread ticks every few
///                                milliseconds; whenever the gap between two
///                                ticks is the longest so far, it prints
///                                "main-thread-stall-ms <ms>" to stderr (the
///                                gap less the tick interval).
/// It changes nothing else in the application; without the variable no timer
/// runs, so the idle figures are untouched.
class StallReport : public QObject
{
    Q_OBJECT

public:
    /// Starts watching when the environment asks for it; otherwise does nothing.
    static void installIfAsked(QObject *parent);

private:
    explicit StallReport(QObject *parent);
    void tick();

    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_longestMs = -1;
};
