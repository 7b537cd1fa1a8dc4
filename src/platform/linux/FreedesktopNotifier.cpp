#include "platform/linux/FreedesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

QString escapedForMarkup(const QString &text)
{
    QString out = text;
    out.replace(u'&', QStringLiteral("&amp;"));
    out.replace(u'<', QStringLiteral("&lt;"));
    out.replace(u'>', QStringLiteral("&gt;"));
    return out;
}

} // namespace

FreedesktopNotifier::FreedesktopNotifier(const QDBusConnection &bus, Options options,
                                         QObject *parent)
    : QObject(parent), m_bus(bus), m_options(std::move(options))
{
}

void FreedesktopNotifier::setActivationHandler(std::function<void()> handler)
{
    m_onActivated = std::move(handler);
}

void FreedesktopNotifier::show(const QString &summary, const QString &body)
{
    m_wanted = Content{summary, body};
    m_closeWanted = false;
    sendNext();
}

void FreedesktopNotifier::close()
{
    m_wanted.reset();
    m_closeWanted = true;
    sendNext();
}

void FreedesktopNotifier::subscribe()
{
    // Subscribed without naming the service, which would make the connection
    // look its owner up, waiting: each signal's sender is checked instead
    // against the service that answered for the notification shown.
    if (m_subscribed)
        return;
    m_subscribed = true;
    m_bus.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString, QDBusMessage)));
    m_bus.connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onNotificationClosed(uint, uint, QDBusMessage)));
}

void FreedesktopNotifier::sendNext()
{
    if (m_sending)
        return; // the answer on its way sends what is wanted then
    if (!m_bus.isConnected()) {
        m_wanted.reset();
        m_closeWanted = false;
        return;
    }
    if (m_wanted && !m_bodyMarkup) {
        m_sending = true;
        const QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                                 QStringLiteral("GetCapabilities"));
        auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this](QDBusPendingCallWatcher *w) {
                    w->deleteLater();
                    m_sending = false;
                    const QDBusPendingReply<QStringList> reply = *w;
                    if (reply.isError()) {
                        // No service (now): nothing to show; a later show asks again.
                        m_wanted.reset();
                        return sendNext();
                    }
                    m_bodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
                    sendNext();
                });
        return;
    }
    if (m_wanted) {
        subscribe();
        const Content content = *m_wanted;
        m_wanted.reset();
        QVariantMap hints;
        if (!m_options.desktopEntry.isEmpty())
            hints.insert(QStringLiteral("desktop-entry"), m_options.desktopEntry);
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                           QStringLiteral("Notify"));
        call << m_options.appName << m_shownId << m_options.appIcon << content.summary
             << (*m_bodyMarkup ? escapedForMarkup(content.body) : content.body)
             << QStringList{QStringLiteral("default"), m_options.activationLabel} << hints
             << qint32(-1);
        m_sending = true;
        // Who owns the service's name, asked just before the call: the bus
        // answers in order, and routes the call to that owner. (A reply names
        // its sender with some Qt versions only.)
        QDBusMessage askOwner = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
        askOwner << kService;
        const QDBusPendingCall owner = m_bus.asyncCall(askOwner);
        auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, owner](QDBusPendingCallWatcher *w) {
                    w->deleteLater();
                    m_sending = false;
                    const QDBusPendingReply<uint> reply = *w;
                    const QDBusPendingReply<QString> ownerReply = owner;
                    m_shownId = reply.isError() ? 0 : reply.value();
                    // Only the owner (its unique name) speaks for this
                    // notification; unknown, nobody does.
                    m_shownBy = reply.isError() || !ownerReply.isFinished() || ownerReply.isError()
                                    ? QString()
                                    : ownerReply.value();
                    if (reply.isError())
                        m_bodyMarkup.reset(); // the service went: ask again next time
                    sendNext();
                });
        return;
    }
    if (m_closeWanted) {
        m_closeWanted = false;
        if (m_shownId == 0)
            return;
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                           QStringLiteral("CloseNotification"));
        call << m_shownId;
        m_shownId = 0;
        m_bus.asyncCall(call); // its answer (or error) changes nothing here
    }
}

bool FreedesktopNotifier::fromShowingService(uint id, const QDBusMessage &message) const
{
    return id != 0 && id == m_shownId && !m_shownBy.isEmpty() && message.service() == m_shownBy;
}

void FreedesktopNotifier::onActionInvoked(uint id, const QString &action,
                                          const QDBusMessage &message)
{
    // Any client can send this signal: only the service that showed the
    // notification is believed.
    if (!fromShowingService(id, message) || action != QStringLiteral("default"))
        return;
    if (m_onActivated)
        m_onActivated();
}

void FreedesktopNotifier::onNotificationClosed(uint id, uint reason, const QDBusMessage &message)
{
    Q_UNUSED(reason);
    if (fromShowingService(id, message))
        m_shownId = 0;
}
