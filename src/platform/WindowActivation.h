#pragma once

#include <QString>

class QWindow;

/// Asks for the focus for `window`, which is shown. `token` is the proof a
/// desktop hands over with a click on the tray icon or a start from the
/// launcher (xdg-activation on Wayland), empty when there is none; it is used
/// once, for this window, and never passed on to programs the application starts.
void activateWithToken(QWindow &window, const QString &token);

/// The proof the launcher handed to this process at its start, taken out of
/// its environment (so programs it starts do not inherit it); empty when none.
QString takeLaunchActivationToken();
