#pragma once

#include <functional>

class QEvent;
class QObject;
class QWidget;

/// Whether `event`, seen by an application-wide event filter on its way to
/// `watched`, paints a widget of `window` (the window itself or any widget in
/// it: a window wholly covered by its children is never painted itself).
bool isPaintOf(const QWidget &window, QObject *watched, QEvent *event);

/// Runs `step` once `window` has been painted for the first time and the
/// event loop is back (the whole window drawn and flushed), in the next turn
/// of the event loop when the window is not shown, or after two seconds when
/// a shown window is never painted (no compositor yet, say). Work that the
/// first paint does not need goes here, so the panel shows sooner: the launch
/// steps, which ask the user manager over D-Bus for the watch agent's state
/// and start the tool's probes and the update check's fetch program.
void runAfterFirstPaint(QWidget &window, std::function<void()> step);
