// Baseline for the application figures: the smallest Qt Widgets program that
// shows something, one label in a window. It reports its first paint exactly
// as the application does (see src/app/FirstPaintReport.h), with the same
// environment variables, and links nothing but Qt Widgets so that it loads no
// more than such a program must.

#include <QApplication>
#include <QEvent>
#include <QLabel>

#include <cstdio>
#include <ctime>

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

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Hello"));
    FirstPaint report(label,
                      qEnvironmentVariableIntValue("VYRE_RUNNER_EXIT_AFTER_FIRST_PAINT") == 1);
    if (qEnvironmentVariableIntValue("VYRE_RUNNER_REPORT_FIRST_PAINT") == 1)
        app.installEventFilter(&report);
    label.show();
    return QApplication::exec();
}
