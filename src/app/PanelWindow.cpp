#include "app/PanelWindow.h"

#include "app/AccessibleApplication.h"
#include "app/PanelPlacement.h"
#include "panel/PanelContent.h"
#include "panel/RunnerMenuView.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr qint64 kReopenGuardMs = 300;
}

PanelWindow::PanelWindow(RunnerMenuView *view, Mode mode, QWidget *parent)
    : QWidget(parent), m_view(view), m_mode(mode)
{
    includePopupsInAccessibilityTree(); // the pop-up panel must be reachable there
    // The panel scrolls only when its content is taller than the screen.
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setWidgetResizable(false);
    m_scroll->setWidget(m_view);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scroll);
    setWindowTitle(panelTitle());
    setMode(mode);
    connect(m_view, &RunnerMenuView::contentSizeChanged, this, &PanelWindow::fitToContent);
    fitToContent();
}

void PanelWindow::setMode(Mode mode)
{
    const bool wasVisible = isVisible();
    m_mode = mode;
    if (mode == Mode::Popup)
        setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    else
        setWindowFlags(Qt::Window); // fixed size: tiling compositors float it
    // An open panel does not change its kind under the user's eyes: it closes
    // (this is no close by the user, so no reopen guard), and only as the
    // ordinary window, the one way left to reach it, opens again at once.
    m_sinceClosed.invalidate();
    if (wasVisible && mode == Mode::Window)
        openAt(QRect());
}

QScreen *PanelWindow::targetScreen() const
{
    QScreen *screen = nullptr;
    if (m_mode == Mode::Popup && !m_anchor.isEmpty())
        screen = QGuiApplication::screenAt(m_anchor.center());
    if (!screen && isVisible())
        screen = this->screen();
    return screen ? screen : QGuiApplication::primaryScreen();
}

void PanelWindow::fitToContent()
{
    ensurePolished();
    const int content = m_view->contentHeight();
    m_view->resize(m_view->width(), content);
    int room = content;
    if (QScreen *screen = targetScreen()) {
        room = screen->availableGeometry().height();
        if (m_mode != Mode::Popup) // leave room for the window frame
            room -= room / 10;
    }
    const bool scrolls = content > room;
    const int bar =
        scrolls ? m_scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_scroll) : 0;
    setFixedSize(m_view->width() + bar, scrolls ? room : content);
    if (isVisible() && m_mode == Mode::Popup)
        place();
}

void PanelWindow::place()
{
    if (QScreen *screen = targetScreen())
        move(panelTopLeft(m_anchor, screen->availableGeometry(), size()));
}

void PanelWindow::openAt(const QRect &anchor)
{
    if (m_mode != Mode::Popup) {
        fitToContent();
        // Where the window goes is the window manager's choice.
        showNormal();
        raise();
        activateWindow();
        return;
    }
    m_anchor = anchor.isEmpty() ? QRect(QCursor::pos(), QSize(1, 1)) : anchor;
    fitToContent(); // the anchor's screen decides the room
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
    if (closesByItself() && closedJustNow())
        return;
    openAt(anchor);
}

bool PanelWindow::closedJustNow() const
{
    return m_sinceClosed.isValid() && !m_sinceClosed.hasExpired(kReopenGuardMs);
}

void PanelWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && closesByItself()) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PanelWindow::closeEvent(QCloseEvent *event)
{
    // Closing the panel only hides it. An accepted close event would destroy
    // the native window and its backing store, and every open would build
    // them again; a hidden window opens again as it was.
    event->ignore();
    hide();
}

void PanelWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::ActivationChange || m_mode != Mode::Floating || isActiveWindow())
        return;
    // Focus went elsewhere. A menu of the panel's own (the IDE menu) takes
    // the focus while it is open; that does not count.
    QTimer::singleShot(0, this, [this] {
        if (m_mode == Mode::Floating && isVisible() && !isActiveWindow() &&
            !QApplication::activePopupWidget())
            close();
    });
}

void PanelWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_sinceClosed.start();
    Q_EMIT closed();
}
