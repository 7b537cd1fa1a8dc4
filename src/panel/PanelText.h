#pragma once

#include "panel/PanelContent.h"

#include <QStringList>

/// The panel as plain text for a terminal: one entry per present element, in
/// the column's order. A row's items are joined by single spaces; buttons read
/// "[Title]" ("[Title (disabled)]" when disabled), the IDE menu shows its
/// summary followed by "▾", the spinner "(working…)", a divider a line of
/// dashes, images nothing. Model texts are kept as they are, line breaks
/// included, so an entry may span several lines.
QStringList panelContentLines(const PanelContent &content);
