#include "app/PanelWindow.h"

#include "app/PanelPlacement.h"
#include "panel/PanelContent.h"
#include "panel/RunnerMenuView.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

namespace {
constexpr qint64 kReopenGuardMs = 300;
}

PanelWindow::PanelWindow(RunnerMenuView *view, Mode mode, QWidget *parent)
    : QWidget(parent), m_view(view), m_mode(mode)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    setWindowTitle(panelTitle());
    setMode(mode);
    connect(m_view, &RunnerMenuView::contentSizeChanged, this, &PanelWindow::fitToContent);
    fitToContent();
}

void PanelWindow::setMode(Mode mode)
{
    m_mode = mode;
    const bool wasVisible = isVisible();
    if (mode == Mode::Popup)
        setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    else
        setWindowFlags(Qt::Window);
    if (wasVisible)
        show();
}

void PanelWindow::fitToContent()
{
    ensurePolished();
    setFixedSize(m_view->width(), m_view->contentHeight());
    if (isVisible() && m_mode == Mode::Popup)
        place();
}

void PanelWindow::place()
{
    QScreen *screen = QGuiApplication::screenAt(m_anchor.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    move(panelTopLeft(m_anchor, screen->availableGeometry(), size()));
}

void PanelWindow::openAt(const QRect &anchor)
{
    fitToContent();
    if (m_mode == Mode::Window) {
        showNormal();
        raise();
        activateWindow();
        return;
    }
    m_anchor = anchor.isEmpty() ? QRect(QCursor::pos(), QSize(1, 1)) : anchor;
    place();
    show();
    activateWindow();
}

void PanelWindow::toggleAt(const QRect &anchor)
{
    if (isVisible()) {
        close();
        return;
    }
    if (m_mode == Mode::Popup && closedJustNow())
        return;
    openAt(anchor);
}

bool PanelWindow::closedJustNow() const
{
    return m_sinceClosed.isValid() && !m_sinceClosed.hasExpired(kReopenGuardMs);
}

void PanelWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && m_mode == Mode::Popup) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PanelWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_sinceClosed.start();
    Q_EMIT closed();
}
