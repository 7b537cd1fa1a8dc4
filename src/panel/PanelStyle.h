#pragma once

#include "panel/PanelContent.h"

#include <QColor>
#include <QFont>
#include <QPalette>

class QWidget;

/// The font for a text style, derived from `base` (the application font):
/// headline is bold, caption and caption 2 are smaller (caption 2 the smallest).
QFont panelFont(PanelFont font, bool medium, const QFont &base);

/// The colour for a colour role on `palette`: secondary and tertiary are the
/// text colour faded, red and orange fixed hues (a lighter pair on dark palettes).
QColor panelColour(PanelColour colour, const QPalette &palette);

/// Sets the font and, for label-like widgets, the text colour of `widget`
/// (foreground role and the Text role, so both labels and text views follow).
void applyPanelTextStyle(QWidget *widget, const PanelTextStyle &style, const QFont &base,
                         const QPalette &basePalette);
