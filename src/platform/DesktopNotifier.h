#pragma once

#include <QString>

#include <functional>

/// The application's desktop notification: one at a time, shown by the
/// desktop's notification service and updated in place while it is shown.
/// Where the desktop has no such service nothing is shown and nothing fails.
class DesktopNotifier
{
public:
    virtual ~DesktopNotifier() = default;

    /// Shows `summary` (one line) and `body` (may be empty), replacing what the
    /// notification shows when it is still on screen.
    virtual void show(const QString &summary, const QString &body) = 0;
    /// Takes the notification off the screen, if it is there.
    virtual void close() = 0;
    /// Called when the user activates the notification (its default action).
    virtual void setActivationHandler(std::function<void()> handler) = 0;
};
