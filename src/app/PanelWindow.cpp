#include "app/PanelWindow.h"

#include "app/AccessibleApplication.h"
#include "app/PanelPlacement.h"
#include "panel/PanelContent.h"
#include "panel/RunnerMenuView.h"
#include "platform/TaskLists.h"
#include "platform/WindowActivation.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <utility>

PanelWindow::PanelWindow(RunnerMenuView *view, Mode mode, QWidget *parent)
    : PanelWindow([view] { return view; }, mode, parent)
{
    buildView();
}

PanelWindow::PanelWindow(ViewFactory makeView, Mode mode, QWidget *parent)
    : QWidget(parent), m_makeView(std::move(makeView)),
      m_mode(mode == Mode::Window ? Mode::Popup : Mode::Window)
{
    includePopupsInAccessibilityTree(); // the pop-up panel must be reachable there
    // The panel scrolls only when its content is taller than the screen.
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setWidgetResizable(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scroll);
    setWindowTitle(panelTitle());
    setMode(mode);
}

void PanelWindow::buildView()
{
    if (m_view)
        return;
    m_view = std::exchange(m_makeView, nullptr)();
    m_scroll->setWidget(m_view);
    connect(m_view, &RunnerMenuView::contentSizeChanged, this, &PanelWindow::fitToContent);
    fitToContent();
}

void PanelWindow::setMode(Mode mode)
{
    if (mode == m_mode)
        return;
    // An open panel does not change its kind under the user's eyes: it
    // closes, and the next open shows a window made anew with the new flags
    // (hidden, the native window takes them all, on X11 as on Wayland).
    if (isVisible())
        hide();
    m_mode = mode;
    switch (mode) {
    case Mode::Popup:
        setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
        break;
    case Mode::Floating:
        // No title bar: no client-side decoration with minimise and maximise
        // buttons on Wayland, none from the window manager on X11. Fixed in
        // size, so tiling compositors float it.
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        break;
    case Mode::Window:
        setWindowFlags(Qt::Window);
        break;
    }
    layout()->setContentsMargins(border(), border(), border(), border());
    m_sinceClosed.invalidate(); // this was no close by the user: no reopen guard
    fitToContent();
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
    if (!m_view)
        return; // sized once it is built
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
    setFixedSize(m_view->width() + bar + 2 * border(), (scrolls ? room : content) + 2 * border());
    if (isVisible() && m_mode == Mode::Popup)
        place();
}

void PanelWindow::place()
{
    if (QScreen *screen = targetScreen())
        move(panelTopLeft(m_anchor, screen->availableGeometry(), size()));
}

void PanelWindow::openAt(const QRect &anchor, const QString &activationToken)
{
    buildView();
    if (m_mode != Mode::Popup) {
        fitToContent();
        // Where the window goes is the window manager's choice.
        showNormal();
        raise();
    } else {
        m_anchor = anchor.isEmpty() ? QRect(QCursor::pos(), QSize(1, 1)) : anchor;
        fitToContent(); // the anchor's screen decides the room
        place();
        show();
    }
    if (QWindow *handle = windowHandle())
        activateWithToken(*handle, activationToken);
    else
        activateWindow();
}

void PanelWindow::toggleAt(const QRect &anchor, const QString &activationToken)
{
    const bool toggles = PanelReach::activateToggles(m_mode);
    if (isVisible() && toggles) {
        close();
        return;
    }
    if (toggles && closedJustNow())
        return;
    openAt(anchor, activationToken);
}

bool PanelWindow::closedJustNow() const
{
    return m_sinceClosed.isValid() && !m_sinceClosed.hasExpired(kReopenGuard.count());
}

void PanelWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && PanelReach::closesOnEscape(m_mode)) {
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
    // A popup closes by itself on a click elsewhere (its grab); the floating
    // panel when its window loses the focus.
    if (event->type() != QEvent::ActivationChange || m_mode == Mode::Popup ||
        !PanelReach::closesOnFocusLoss(m_mode) || isActiveWindow())
        return;
    // Focus went elsewhere. A menu of the panel's own (the IDE menu) takes
    // the focus while it is open; that does not count.
    QTimer::singleShot(0, this, [this] {
        if (m_mode != Mode::Popup && PanelReach::closesOnFocusLoss(m_mode) && isVisible() &&
            !isActiveWindow() && !QApplication::activePopupWidget())
            close();
    });
}

void PanelWindow::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    if (border() == 0)
        return;
    // Without a window frame, the style's frame shows where the panel ends.
    // Only the border is the frame's: a style may fill a whole frame (Breeze
    // fills it with the Base colour), and the content, whose labels are drawn
    // on the window's own background, would then lie on another colour.
    QPainter painter(this);
    const QRect inside = rect().adjusted(border(), border(), -border(), -border());
    painter.setClipRegion(QRegion(rect()).subtracted(inside));
    QStyleOptionFrame frame;
    frame.initFrom(this);
    frame.rect = rect();
    frame.lineWidth = border();
    frame.midLineWidth = 0;
    frame.state |= QStyle::State_Raised;
    style()->drawPrimitive(QStyle::PE_Frame, &frame, &painter, this);
}

void PanelWindow::showEvent(QShowEvent *event)
{
    // The native window is made and not shown yet. The panel of the tray
    // icon is part of the icon: no entry of its own in the task manager or
    // the window switcher. The ordinary window, where no tray shows the icon,
    // keeps one: it is the way back to the application there.
    QWindow *handle = windowHandle();
    if (handle && !event->spontaneous())
        setShownInTaskLists(*handle, m_mode == Mode::Window);
    QWidget::showEvent(event);
}

void PanelWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_sinceClosed.start();
    Q_EMIT closed();
}
