#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

/// Gap in points between the tray icon and the panel.
inline constexpr int kPanelGap = 4;

/// Where a panel of `panelSize` opens next to a tray icon at `iconRect`, on a
/// screen whose free area is `availableRect`; gives the panel's top-left corner.
/// The panel opens beside the edge the icon sits on: below an icon in the upper
/// half of the screen, above one in the lower half, to the right or left of an
/// icon in a side panel, centred on the icon along that edge. It is then moved
/// so that it lies wholly inside `availableRect`; a panel larger than the area
/// keeps its top-left corner inside. An empty `iconRect` (the tray did not say
/// where its icon is) puts the panel in the area's top-right corner.
QPoint panelTopLeft(const QRect &iconRect, const QRect &availableRect, const QSize &panelSize);
