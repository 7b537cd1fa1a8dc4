#include "panel/PanelButton.h"

#include <QStyle>

PanelButton::PanelButton(QWidget *parent) : QPushButton(parent)
{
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
    const int width = fontMetrics().horizontalAdvance(text()) + 2 * (margin + frame) + 8;
    return {std::min(regular.width(), width), regular.height()};
}

QSize PanelButton::minimumSizeHint() const
{
    return sizeHint();
}
