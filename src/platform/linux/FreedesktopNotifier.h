#pragma once

#include "core/JobScope.h"
#include "platform/DesktopNotifier.h"

#include <QCoroTask>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class NotificationsProxy;

/// DesktopNotifier over the desktop notification service on the session bus
/// (org.freedesktop.Notifications, as GNOME Shell, Plasma, mako and dunst
/// provide it). Every call is asynchronous; the main thread never waits for
/// the service.
///
/// Contract with the service:
/// - Notify carries the app's name and icon, the hint "desktop-entry", the
///   actions ["default", activationLabel] and the server's default timeout;
///   an update carries the id the service gave the shown notification as
///   replaces_id, so the service replaces it in place.
/// - Updates asked for while a call is on its way are merged: only the newest
///   is sent once the id is known.
/// - The body is plain text; where the service reads markup in bodies
///   (capability "body-markup", asked once) "&", "<" and ">" are escaped.
/// - ActionInvoked for the shown notification calls the activation handler;
///   NotificationClosed forgets it, so the next show starts a new one. Both
///   count only when sent by the service that showed it (the owner of the
///   service name that answered the call), not by any other bus client.
/// - No service, or no bus: the calls fail quietly and nothing is shown.
class FreedesktopNotifier : public QObject, public DesktopNotifier
{
    Q_OBJECT

public:
    struct Options
    {
        QString appName;
        /// An icon name from the icon theme or an absolute path of an image.
        QString appIcon;
        QString desktopEntry;
        /// The label of the default action.
        QString activationLabel;
    };

    FreedesktopNotifier(const QDBusConnection &bus, Options options, QObject *parent = nullptr);
    ~FreedesktopNotifier() override;

    void show(const QString &summary, const QString &body) override;
    void close() override;
    void setActivationHandler(std::function<void()> handler) override;

    /// True while a call to the service has not been answered.
    bool isSending() const { return m_sending; }
    /// The service's id of the notification on screen; 0 when none is.
    uint shownId() const { return m_shownId; }

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &action, const QDBusMessage &message);
    void onNotificationClosed(uint id, uint reason, const QDBusMessage &message);

private:
    struct Content
    {
        QString summary;
        QString body;
    };
    void sendNext();
    /// Sends what is wanted, one call after the other, until nothing is.
    QCoro::Task<> send();
    NotificationsProxy &service();
    void subscribe();
    /// Whether a signal about `id` is about the notification shown and comes
    /// from the service that showed it.
    bool fromShowingService(uint id, const QDBusMessage &message) const;

    QDBusConnection m_bus;
    Options m_options;
    std::function<void()> m_onActivated;
    bool m_subscribed = false;
    bool m_sending = false;
    std::optional<bool> m_bodyMarkup;
    std::optional<Content> m_wanted;
    bool m_closeWanted = false;
    uint m_shownId = 0;
    QString m_shownBy; ///< the unique bus name of the service that showed it
    /// Made at the first call: making it asks the bus who owns the name.
    std::unique_ptr<NotificationsProxy> m_service;
    JobScope m_jobs;
};
