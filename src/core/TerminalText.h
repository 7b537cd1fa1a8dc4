#pragma once

#include <QString>
#include <QStringView>

/// `text` as it may go to a terminal: escape sequences (CSI, OSC, DCS and
/// the like, in their 7-bit and 8-bit forms) are removed whole, and every
/// other control character but tab and line feed is removed, so that text
/// from elsewhere cannot move the cursor, retitle the window or change what
/// the terminal does. Everything else is kept as it is.
QString withoutTerminalControls(QStringView text);
