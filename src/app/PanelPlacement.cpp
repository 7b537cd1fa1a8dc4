#include "app/PanelPlacement.h"

#include <algorithm>

namespace {

int clampInto(int value, int low, int length, int areaLength)
{
    const int high = low + areaLength - length;
    return high < low ? low : std::clamp(value, low, high);
}

} // namespace

QPoint panelTopLeft(const QRect &iconRect, const QRect &availableRect, const QSize &panelSize)
{
    const QRect &area = availableRect;
    const int w = panelSize.width();
    const int h = panelSize.height();
    QPoint at;
    if (iconRect.isEmpty()) {
        at = QPoint(area.right() + 1 - w, area.top());
    } else {
        const QPoint c = iconRect.center();
        if (c.x() < area.left()) { // side panel on the left
            at = QPoint(iconRect.right() + 1 + kPanelGap, c.y() - h / 2);
        } else if (c.x() > area.right()) { // side panel on the right
            at = QPoint(iconRect.left() - kPanelGap - w, c.y() - h / 2);
        } else if (c.y() <= area.center().y()) { // top bar, or an icon in the upper half
            at = QPoint(c.x() - w / 2, iconRect.bottom() + 1 + kPanelGap);
        } else { // bottom bar, or an icon in the lower half
            at = QPoint(c.x() - w / 2, iconRect.top() - kPanelGap - h);
        }
    }
    return {clampInto(at.x(), area.left(), w, area.width()),
            clampInto(at.y(), area.top(), h, area.height())};
}
