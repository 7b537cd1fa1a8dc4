#pragma once

#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>

class QMenu;

/// The application's icon in the desktop's tray, and what the user does with
/// it. The tray host may come late, go away and come back while the
/// application runs: `hostChanged` says so, and the icon reaches a new host by
/// itself. The menu's actions are shown as they are whenever they change.
class TrayIcon : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    /// Whether a tray host shows the icon now.
    virtual bool isHosted() const = 0;

    /// Whether it is not known yet if a host takes the icon (a registration
    /// under way); `hostChanged` comes when that is known.
    virtual bool isPending() const = 0;

    /// Starts showing the icon (now, or once a host appears).
    virtual void start() = 0;

    virtual void setIcon(const QIcon &icon) = 0;
    virtual void setToolTip(const QString &title, const QString &description) = 0;

    /// The menu the host offers on the icon; it stays owned by the caller.
    virtual void setMenu(QMenu *menu) = 0;

    /// The icon's geometry on screen, empty when the host does not tell.
    virtual QRect geometry() const = 0;

    /// Whether the panel can be placed by the application next to the icon;
    /// false where the window system decides where windows go.
    virtual bool placesWindows() const = 0;

    /// The proof of the user's click the host handed over with it, which
    /// lets the panel take the focus (xdg-activation on Wayland); empty when
    /// none came. Taken once: each token is for one opening.
    virtual QString takeActivationToken() { return {}; }

Q_SIGNALS:
    /// The primary click on the icon. `at` is the point the host reported, or
    /// null when it reported none.
    void activated(QPoint at);
    /// A secondary (middle) click.
    void secondaryActivated(QPoint at);
    /// A host without a menu of its own asks for the context menu at `at`.
    void contextMenuRequested(QPoint at);
    void hostChanged(bool hosted);
    /// The icon has reached a host: the host asked for its image, or the
    /// icon was handed to one that draws it. Comes once per host.
    void iconRequested();
};
