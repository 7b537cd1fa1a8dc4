#pragma once

#include "platform/Resources.h"

#include <QObject>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

class AutostartService;
class PanelWindow;
class QAction;
class QMenu;

/// The tray icon and how it reaches the panel: a left click toggles the
/// panel, the context menu offers "Open panel", "Start at login" (checkable)
/// and "Quit". Without any tray host the panel becomes an ordinary window and
/// opens at once, so the application is never out of reach.
///
/// The "Start at login" check mark is read from `autostart` whenever the
/// menu is about to show, so it follows changes made outside the app; a
/// failed change is reported to the user and the mark shows the state as it is.
class TrayController : public QObject
{
    Q_OBJECT

public:
    /// `quit` runs for the menu's "Quit". `trayAvailable` says whether a tray
    /// host is there (the platform's answer unless a test decides).
    TrayController(PanelWindow &panel, AutostartService &autostart, std::function<void()> quit,
                   bool trayAvailable = QSystemTrayIcon::isSystemTrayAvailable(),
                   QObject *parent = nullptr);
    ~TrayController() override;

    /// Shows the tray icon, or without a tray opens the panel as a window.
    void start();

    /// Opens the panel (by the icon, or as the window).
    void openPanel();
    void togglePanel();

    /// Draws the icon again from the brand image.
    void refreshIcon();

    /// Where the brand image is read from (the application's resources folder unless set).
    void setResourcesDir(const QString &dir) { m_resourcesDir = dir; }

    bool hasTray() const { return m_tray != nullptr; }
    QSystemTrayIcon *trayIcon() const { return m_tray.get(); }
    QMenu *contextMenu() const { return m_menu.get(); }
    QAction *startAtLoginAction() const { return m_startAtLogin; }

public Q_SLOTS:
    void handleActivation(QSystemTrayIcon::ActivationReason reason);

    /// Sets the "Start at login" check mark from the platform's state.
    void refreshStartAtLogin();

Q_SIGNALS:
    /// A change of "Start at login" failed; `message` says why (also shown to the user).
    void startAtLoginFailed(const QString &message);

private:
    QRect iconGeometry() const;
    void setStartAtLogin(bool on);

    PanelWindow &m_panel;
    AutostartService &m_autostart;
    std::function<void()> m_quit;
    QString m_resourcesDir = applicationResourcesDir();
    std::unique_ptr<QMenu> m_menu;
    QAction *m_startAtLogin = nullptr;
    std::unique_ptr<QSystemTrayIcon> m_tray;
};
