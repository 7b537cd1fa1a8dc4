/*
 * Drives the panel by signals and times its opening. SIGUSR1 stores a start time and opens the
 * panel, the event filter sees the next paint and queues one report, and the report prints the
 * elapsed time and rearms for another open.
 */
#include "app/bench/BenchControl.h"

#include "app/bench/FirstPaintReport.h"
#include "panel/AfterFirstPaint.h"
#include "platform/SignalNotifier.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <csignal>
#include <cstdio>

void BenchControl::installIfAsked(QWidget &window, std::function<void()> open,
                                  std::function<void()> refresh)
{
    if (qEnvironmentVariableIntValue("VYRE_RUNNER_BENCH_SIGNALS") != 1)
        return;
    // Owned by the window through its QObject parent, which deletes it.
    new BenchControl(window, std::move(open), std::move(refresh));
}

BenchControl::BenchControl(QWidget &window, std::function<void()> open,
                           std::function<void()> refresh)
    : QObject(&window), m_window(window), m_open(std::move(open)), m_refresh(std::move(refresh))
{
    auto *notifier =
        new SignalNotifier({SIGUSR1, SIGUSR2, SIGURG}, SignalNotifier::IfIgnored::Catch, this);
    connect(notifier, &SignalNotifier::received, this, &BenchControl::onSignal);
    // Set on the application, since child widgets receive paint events of their own.
    QCoreApplication::instance()->installEventFilter(this);
}

void BenchControl::onSignal(int number, qint64 deliveredNs)
{
    if (number == SIGUSR1) {
        // Stored before opening, so a paint during m_open() already counts.
        m_openedNs = deliveredNs;
        m_open();
    } else if (number == SIGUSR2) {
        m_window.close();
    } else if (number == SIGURG) {
        m_refresh();
    }
}

bool BenchControl::eventFilter(QObject *watched, QEvent *event)
{
    if (m_openedNs >= 0 && !m_reportQueued && isPaintOf(m_window, watched, event)) {
        // The rest of the window paints and is flushed before this runs.
        m_reportQueued = true;
        QMetaObject::invokeMethod(this, &BenchControl::report, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void BenchControl::report()
{
    const qint64 ns = FirstPaintReport::monotonicNs() - m_openedNs;
    // For example, 12345678 ns prints as 12.346.
    std::fprintf(stderr, "open-paint-ms %.3f\n", double(ns) / 1e6);
    std::fflush(stderr);
    // Later repaints are ignored until the next SIGUSR1.
    m_openedNs = -1;
    m_reportQueued = false;
}
