#pragma once

#include <QObject>

class QWidget;

/// A measurement aid for the startup benchmark (bench/bench_app.sh), inert
/// unless asked for through the environment:
///   VYRE_RUNNER_REPORT_FIRST_PAINT=1      once the watched window has been
///                                         painted for the first time, prints
///                                         "first-paint <ns>" to stderr, <ns>
///                                         being CLOCK_MONOTONIC in nanoseconds
///   VYRE_RUNNER_EXIT_AFTER_FIRST_PAINT=1  then also ends the event loop
///                                         (exit status 0)
/// Any widget of the window counts (a window wholly covered by its children is
/// never painted itself). The time is taken when control is back in the event
/// loop after that paint, so the whole window has been drawn and flushed by
/// then. It changes nothing else in the application.
class FirstPaintReport : public QObject
{
    Q_OBJECT

public:
    /// Watches `window` when the environment asks for the report; otherwise does nothing.
    static void installIfAsked(QWidget &window);

    /// CLOCK_MONOTONIC now, in nanoseconds.
    static qint64 monotonicNs();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    FirstPaintReport(QWidget &window, bool exitAfter);
    void report();

    QWidget &m_window;
    bool m_exitAfter;
    bool m_seen = false;
};
