/*
 * A push button that can shrink to its title and that replays its drawn face from a cache. The
 * style still draws the face, but only when no kept image matches the current style option.
 */
#include "panel/PanelButton.h"

#include <QEvent>
#include <QStyle>
#include <QStyleOptionButton>

PanelButton::PanelButton(QWidget *parent) : QPushButton(parent)
{
    // Inside a dialog, an auto-default button could be pressed by the Enter key.
    setAutoDefault(false);
}

void PanelButton::setCompact(bool compact)
{
    if (compact == m_compact)
        return;
    m_compact = compact;
    updateGeometry();
}

QSize PanelButton::sizeHint() const
{
    const QSize regular = QPushButton::sizeHint();
    if (!m_compact)
        return regular;
    const int margin = style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, this);
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    // With a title 40 wide, margin 6 and frame 2 this gives 40 + 2 * 8 + 8 = 64; a smaller regular
    // width wins.
    const int width = fontMetrics().horizontalAdvance(text()) + 2 * (margin + frame) + 8;
    return {std::min(regular.width(), width), regular.height()};
}

QSize PanelButton::minimumSizeHint() const
{
    // Keeps layouts from squeezing the button below its title.
    return sizeHint();
}

void PanelButton::paintEvent(QPaintEvent *)
{
    QStyleOptionButton option;
    initStyleOption(&option);
    // State flags, features, palette, icon and icon size all shape the face, so a change in one of
    // them selects another image.
    const PaintCache::Key key{
        option.text,
        {quint64(option.state), quint64(option.features), quint64(option.palette.cacheKey()),
         quint64(option.icon.cacheKey()),
         quint64(quint32(option.iconSize.width())) << 32 | quint32(option.iconSize.height())}};
    m_paintCache.paint(*this, key, [&](QPainter &p) {
        style()->drawControl(QStyle::CE_PushButton, &option, &p, this);
    });
}

void PanelButton::changeEvent(QEvent *event)
{
    QPushButton::changeEvent(event);
    m_paintCache.invalidateOn(*event);
}
