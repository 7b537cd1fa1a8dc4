#pragma once

#include <functional>

class QWidget;

/// Runs `step` once `window` has been painted for the first time and the
/// event loop is back (the whole window drawn and flushed), or in the next
/// turn of the event loop when the window is not shown. Work that the first
/// paint does not need (the launch steps, which load the TLS library and ask
/// the user manager over D-Bus) goes here, so the panel shows sooner.
void runAfterFirstPaint(QWidget &window, std::function<void()> step);
