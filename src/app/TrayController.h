#pragma once

#include "app/PanelReach.h"
#include "platform/Resources.h"
#include "platform/TrayIcon.h"

#include <QObject>

#include <functional>
#include <memory>

class AutostartService;
class PanelWindow;
class QAction;
class QMenu;

/// The tray icon and how it reaches the panel: a click on the icon toggles
/// the panel, the icon's menu offers "Open panel", "Start at login"
/// (checkable) and "Quit". The tray host may come and go while the
/// application runs: with a host the panel opens by the icon (a popup next to
/// it where the application places windows, a small floating window where the
/// compositor does); without one it is an ordinary window, opened at start,
/// so the application is never out of reach. PanelReach decides which.
///
/// The "Start at login" check mark is read from `autostart` whenever the
/// menu is about to show, so it follows changes made outside the app; a
/// failed change is reported to the user and the mark shows the state as it is.
class TrayController : public QObject
{
    Q_OBJECT

public:
    /// `quit` runs for the menu's "Quit".
    TrayController(PanelWindow &panel, AutostartService &autostart, std::function<void()> quit,
                   std::unique_ptr<TrayIcon> icon, QObject *parent = nullptr);
    ~TrayController() override;

    /// Shows the tray icon; opens the panel as a window when no host takes it.
    void start();

    /// Opens the panel (by the icon, or as the window), focused.
    /// `activationToken`: the desktop's proof of the user's action, if any.
    void openPanel(const QString &activationToken = {});
    void togglePanel();

    /// Draws the icon again from the brand image.
    void refreshIcon();

    /// Where the brand image is read from (the application's resources folder unless set).
    void setResourcesDir(const QString &dir) { m_resourcesDir = dir; }

    bool hasTray() const { return m_icon->isHosted(); }
    TrayIcon *trayIcon() const { return m_icon.get(); }
    QMenu *contextMenu() const { return m_menu.get(); }
    QAction *startAtLoginAction() const { return m_startAtLogin; }

public Q_SLOTS:
    /// Sets the "Start at login" check mark from the platform's state.
    void refreshStartAtLogin();

Q_SIGNALS:
    /// A change of "Start at login" failed; `message` says why (also shown to the user).
    void startAtLoginFailed(const QString &message);

private:
    void setStartAtLogin(bool on);
    void hostChanged();
    void openAt(const QPoint &at);
    void toggleAt(const QPoint &at);
    QRect anchorFor(const QPoint &at) const;

    PanelWindow &m_panel;
    AutostartService &m_autostart;
    std::function<void()> m_quit;
    QString m_resourcesDir = applicationResourcesDir();
    std::unique_ptr<QMenu> m_menu;
    QAction *m_startAtLogin = nullptr;
    std::unique_ptr<TrayIcon> m_icon;
    PanelReach m_reach;
    QString m_launchToken;
    bool m_started = false;
};
