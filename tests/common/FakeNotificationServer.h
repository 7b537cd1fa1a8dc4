#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QVariantMap>

/// A desktop notification service (org.freedesktop.Notifications) on its own
/// connection to a test's bus: it records every call, gives ids as a real
/// service does (an update of an open notification keeps its id), and sends
/// the user's clicks and closes as the service's signals.
class FakeNotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call
    {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
        uint id = 0; // the id answered
    };

    explicit FakeNotificationServer(const QString &busAddress,
                                    QStringList capabilities = {QStringLiteral("actions"),
                                                                QStringLiteral("body")});
    ~FakeNotificationServer() override;

    /// Connects, publishes the object and takes the well-known name.
    bool start();
    void stop();

    QList<Call> calls() const { return m_calls; }
    QList<uint> closeCalls() const { return m_closeCalls; }
    /// The user clicks notification `id` (action "default" is the click on its body).
    void invokeAction(uint id, const QString &action);
    /// The user dismisses notification `id`.
    void dismiss(uint id);

public Q_SLOTS:
    QStringList GetCapabilities();
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon,
                const QString &summary, const QString &body, const QStringList &actions,
                const QVariantMap &hints, int expireTimeout);
    void CloseNotification(uint id);
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion);

Q_SIGNALS:
    void NotificationClosed(uint id, uint reason);
    void ActionInvoked(uint id, const QString &actionKey);

private:
    QString m_address;
    QString m_connectionName;
    QStringList m_capabilities;
    QList<Call> m_calls;
    QList<uint> m_closeCalls;
    QSet<uint> m_open;
    uint m_nextId = 0;
};
