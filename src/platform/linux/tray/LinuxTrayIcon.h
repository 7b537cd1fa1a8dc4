#pragma once

#include "platform/TrayIcon.h"

#include <QPointer>
#include <memory>

class QScreen;
class QSystemTrayIcon;
class StatusNotifierItem;

/// The tray icon on Linux desktops, decided while the application runs: a
/// StatusNotifierItem whenever a StatusNotifierWatcher is on the session bus
/// (KDE Plasma, GNOME with the AppIndicator extension, waybar, …), else on
/// X11 an XEmbed icon for a system tray manager (XFCE, MATE, trayer, …) once
/// one owns the tray selection. A host that comes later gets the icon; one
/// that goes away and comes back gets it again.
class LinuxTrayIcon : public TrayIcon
{
    Q_OBJECT

public:
    explicit LinuxTrayIcon(QObject *parent = nullptr);
    ~LinuxTrayIcon() override;

    bool isHosted() const override { return m_hosted; }
    bool isPending() const override;
    void start() override;
    void setIcon(const QIcon &icon) override;
    void setToolTip(const QString &title, const QString &description) override;
    void setMenu(QMenu *menu) override;
    QRect geometry() const override;
    bool placesWindows() const override;
    QString takeActivationToken() override;

private Q_SLOTS:
    void xembedTrayChanged(QScreen *screen);

private:
    void update();
    void makeXembedIcon();

    StatusNotifierItem *m_sni = nullptr;
    std::unique_ptr<QSystemTrayIcon> m_xembed;
    QIcon m_icon;
    QString m_title;
    QString m_description;
    QString m_activationToken;
    QPointer<QMenu> m_menu;
    bool m_xcb = false;
    bool m_waylandSession = false;
    bool m_trackingXembed = false;
    bool m_started = false;
    bool m_hosted = false;
    bool m_wasPending = false;
};
