// Baseline for the application figures: the smallest Qt Widgets program that
// shows something, one label in a window. It reports its first paint exactly
// as the application does (see src/app/bench/FirstPaintReport.h), with the same
// environment variables, and links nothing but Qt Widgets so that it loads no
// more than such a program must. With VYRE_RUNNER_BENCH_SIGNALS=1 it answers
// the panel benchmark's signals as the application does (src/app/bench/BenchControl.h):
// SIGUSR1 shows the hidden window and reports "open-paint-ms", SIGUSR2 hides it.

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QSocketNotifier>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

long long monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1'000'000'000 + ts.tv_nsec;
}

class FirstPaint : public QObject
{
public:
    FirstPaint(QWidget &window, bool exitAfter) : m_window(window), m_exitAfter(exitAfter) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_seen && event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget *>(watched)->window() == &m_window) {
            m_seen = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    std::fprintf(stderr, "first-paint %lld\n", monotonicNs());
                    std::fflush(stderr);
                    if (m_exitAfter)
                        QCoreApplication::exit(0);
                },
                Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget &m_window;
    bool m_exitAfter;
    bool m_seen = false;
};

int g_signalFd = -1;

void onSignal(int number)
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::int64_t record[2] = {number, std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec};
    (void)!write(g_signalFd, record, sizeof record);
}

/// Shows and hides the window on signals and reports the paint after a show.
class OpenOnSignal : public QObject
{
public:
    explicit OpenOnSignal(QWidget &window) : m_window(window)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        g_signalFd = fds[1];
        m_read = fds[0];
        auto *notifier = new QSocketNotifier(m_read, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this] {
            std::int64_t record[2];
            while (read(m_read, record, sizeof record) == sizeof record) {
                if (record[0] == SIGUSR1) {
                    m_openedNs = record[1];
                    m_window.show();
                } else {
                    m_window.hide();
                }
            }
        });
        struct sigaction action
        {
        };
        action.sa_handler = onSignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, nullptr);
        sigaction(SIGUSR2, &action, nullptr);
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_openedNs >= 0 && !m_queued && event->type() == QEvent::Paint &&
            watched->isWidgetType() && static_cast<QWidget *>(watched)->window() == &m_window) {
            m_queued = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    std::fprintf(stderr, "open-paint-ms %.3f\n",
                                 double(monotonicNs() - m_openedNs) / 1e6);
                    std::fflush(stderr);
                    m_openedNs = -1;
                    m_queued = false;
                },
                Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget &m_window;
    int m_read = -1;
    long long m_openedNs = -1;
    bool m_queued = false;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Hello"));
    FirstPaint report(label,
                      qEnvironmentVariableIntValue("VYRE_RUNNER_EXIT_AFTER_FIRST_PAINT") == 1);
    if (qEnvironmentVariableIntValue("VYRE_RUNNER_REPORT_FIRST_PAINT") == 1)
        app.installEventFilter(&report);
    std::unique_ptr<OpenOnSignal> openOnSignal;
    if (qEnvironmentVariableIntValue("VYRE_RUNNER_BENCH_SIGNALS") == 1)
        openOnSignal = std::make_unique<OpenOnSignal>(label);
    label.show();
    return QApplication::exec();
}
