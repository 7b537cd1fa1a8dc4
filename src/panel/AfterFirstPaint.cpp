/*
 * Holds a piece of work back until a window has drawn itself. A watcher parented to the window
 * filters the application's events until a paint for that window passes, then queues the step with
 * a zero timer, while a second timer runs it after two seconds if no paint came. Whichever timer
 * fires first runs the step, and the watcher then deletes itself.
 */
#include "panel/AfterFirstPaint.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace {

class FirstPaintWatch : public QObject
{
public:
    FirstPaintWatch(QWidget &window, std::function<void()> step)
        : QObject(&window), m_window(window), m_step(std::move(step))
    {
        QCoreApplication::instance()->installEventFilter(this);
        // A window that is never exposed (no compositor yet, say) must not
        // hold the launch back for good.
        QTimer::singleShot(kLongestWaitMs, this, [this] { runOnce(); });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_seen && isPaintOf(m_window, watched, event)) {
            m_seen = true;
            QCoreApplication::instance()->removeEventFilter(this);
            // The filter sees the paint before the widget handles it, so the step is queued to run
            // after the drawing.
            QTimer::singleShot(0, this, [this] { runOnce(); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static constexpr int kLongestWaitMs = 2000;

    void runOnce()
    {
        // Both timers can fire before deleteLater() takes effect.
        if (m_done)
            return;
        m_done = true;
        QCoreApplication::instance()->removeEventFilter(this);
        m_step();
        deleteLater();
    }

    QWidget &m_window;
    std::function<void()> m_step;
    bool m_seen = false;
    bool m_done = false;
};

} // namespace

bool isPaintOf(const QWidget &window, QObject *watched, QEvent *event)
{
    return event->type() == QEvent::Paint && watched->isWidgetType() &&
           static_cast<QWidget *>(watched)->window() == &window;
}

void runAfterFirstPaint(QWidget &window, std::function<void()> step)
{
    // A hidden window gets no paint to wait for.
    if (!window.isVisible()) {
        QTimer::singleShot(0, &window, std::move(step));
        return;
    }
    new FirstPaintWatch(window, std::move(step));
}
