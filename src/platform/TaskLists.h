#pragma once

class QWindow;

/// Whether `window` gets an entry of its own in the desktop's task manager,
/// pager and window switcher. Call it while the window is hidden, before each
/// showing (a show event comes in time); it holds for that showing. A window
/// is listed unless told otherwise.
///
/// Kept out on X11 by `_NET_WM_STATE_SKIP_TASKBAR` and `_NET_WM_STATE_SKIP_PAGER`,
/// on Wayland where the compositor offers KDE's `org_kde_plasma_shell` (KWin)
/// by its skip-taskbar and skip-switcher requests. Other Wayland compositors
/// (GNOME Shell, sway) give a client no such request: there the window stays
/// listed while it is shown.
void setShownInTaskLists(QWindow &window, bool shown);
