#include "panel/TargetsMenuButton.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionToolButton>

#include <utility>

TargetsMenuButton::TargetsMenuButton(QWidget *parent) : QToolButton(parent), m_menu(new QMenu(this))
{
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setMenu(m_menu);
    m_menu->installEventFilter(this);
    // Screen readers announce what the control is for, then the selection it
    // shows ("IDE targets, menu button, Claude Desktop"); the summary alone
    // would not say what it chooses.
    setAccessibleName(kAccessibleName);
}

void TargetsMenuButton::setSummary(const QString &summary)
{
    if (summary == text())
        return;
    setText(summary);
    setToolTip(summary);
    setAccessibleDescription(summary);
    updateGeometry();
    update();
}

int TargetsMenuButton::textRoom() const
{
    // The size hint is the whole summary's width plus the style's frame and
    // arrow; whatever the button lacks of it comes off the text.
    const int full = fontMetrics().horizontalAdvance(text());
    return std::max(0, full - (sizeHint().width() - width()));
}

int TargetsMenuButton::arrowRoom() const
{
    // The style draws the arrow of an instant pop-up inside the button's
    // trailing edge without counting it in the size hint: from
    // PM_MenuButtonIndicator - 5 before the edge to one point before it.
    QStyleOptionToolButton option;
    initStyleOption(&option);
    return std::max(0, style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, this) - 4);
}

QSize TargetsMenuButton::sizeHint() const
{
    return QToolButton::sizeHint() + QSize(arrowRoom(), 0);
}

QString TargetsMenuButton::displayedSummary() const
{
    if (width() >= sizeHint().width())
        return text();
    return fontMetrics().elidedText(text(), Qt::ElideRight, textRoom());
}

QSize TargetsMenuButton::minimumSizeHint() const
{
    const QSize hint = sizeHint();
    const int ellipsis = fontMetrics().horizontalAdvance(QChar(0x2026));
    const int full = fontMetrics().horizontalAdvance(text());
    return {std::min(hint.width(), hint.width() - full + ellipsis), hint.height()};
}

void TargetsMenuButton::paintEvent(QPaintEvent *)
{
    QStyleOptionToolButton option;
    initStyleOption(&option);
    const PaintCache::Key key{
        option.text,
        {quint64(option.state),
         quint64(option.subControls) << 32 | quint32(option.activeSubControls),
         quint64(option.features) << 32 | quint32(option.toolButtonStyle) << 8 |
             quint32(option.arrowType),
         quint64(option.palette.cacheKey()), quint64(option.icon.cacheKey())}};
    m_paintCache.paint(*this, key, [&](QPainter &p) {
        // The frame and the arrow first, then the summary in the room before the arrow.
        QStyleOptionToolButton frameAndArrow = option;
        frameAndArrow.text.clear();
        style()->drawComplexControl(QStyle::CC_ToolButton, &frameAndArrow, &p, this);
        const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frameAndArrow, this);
        QStyleOptionToolButton label = option;
        label.rect =
            style()
                ->subControlRect(QStyle::CC_ToolButton, &frameAndArrow, QStyle::SC_ToolButton, this)
                .adjusted(frame, frame, -frame - arrowRoom(), -frame);
        label.rect = QStyle::visualRect(layoutDirection(), rect(), label.rect);
        label.text = displayedSummary();
        style()->drawControl(QStyle::CE_ToolButtonLabel, &label, &p, this);
    });
}

void TargetsMenuButton::changeEvent(QEvent *event)
{
    QToolButton::changeEvent(event);
    m_paintCache.invalidateOn(*event);
}

bool TargetsMenuButton::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_menu)
        return QToolButton::eventFilter(watched, event);
    // Toggle the item in place instead of letting the menu close.
    const auto toggles = [](const QAction *action) {
        return action && action->isEnabled() && action->isCheckable();
    };
    const auto itemUnder = [this](QEvent *mouseEvent) {
        return m_menu->actionAt(static_cast<QMouseEvent *>(mouseEvent)->position().toPoint());
    };
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        // A press on a toggleable item is taken here: the menu's own handling
        // closes the menu when the pointer has not moved since it opened
        // (newer Qt versions do so on the press itself), which is what touch,
        // a pen or a pointer resting where the item appeared deliver.
        // Anywhere else the menu decides.
        QAction *action = itemUnder(event);
        m_pressedInMenu = toggles(action);
        if (m_pressedInMenu) {
            m_menu->setActiveAction(action);
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        // The item under the release, not the menu's active one, which can
        // lag behind the pointer. A release without our press (the end of the
        // click that opened the menu) toggles nothing, as in QMenu.
        if (std::exchange(m_pressedInMenu, false)) {
            QAction *action = itemUnder(event);
            if (toggles(action)) {
                m_menu->setActiveAction(action);
                action->trigger();
                return true;
            }
        }
        break;
    case QEvent::Show:
    case QEvent::Hide:
        m_pressedInMenu = false;
        break;
    default:
        break;
    }
    if (event->type() == QEvent::KeyPress && toggles(m_menu->activeAction())) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
            m_menu->activeAction()->trigger();
            return true;
        }
    }
    return QToolButton::eventFilter(watched, event);
}
