#pragma once

#include <QObject>

#include <functional>

class QWidget;

/// A measurement aid for the panel and soak benchmarks (bench/bench_app.sh),
/// inert unless asked for through the environment:
///   VYRE_RUNNER_BENCH_SIGNALS=1  SIGUSR1 opens the panel the way a click on
///                                the tray icon does; once it has been painted
///                                "open-paint-ms <ms>" goes to stderr, the time
///                                from the signal's delivery to the end of that
///                                paint. SIGUSR2 closes the panel; SIGURG
///                                presses Refresh (SIGHUP ends the app, as
///                                always).
/// Without the variable nothing is installed and no signal is caught.
class BenchControl : public QObject
{
    Q_OBJECT

public:
    static void installIfAsked(QWidget &window, std::function<void()> open,
                               std::function<void()> refresh);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    BenchControl(QWidget &window, std::function<void()> open, std::function<void()> refresh);
    void onSignal(int number, qint64 deliveredNs);
    void report();

    QWidget &m_window;
    std::function<void()> m_open;
    std::function<void()> m_refresh;
    qint64 m_openedNs = -1; // waiting for the paint after an open when >= 0
    bool m_reportQueued = false;
};
