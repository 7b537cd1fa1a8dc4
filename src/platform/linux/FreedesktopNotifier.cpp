/*
 * Shows one desktop notification over D-Bus and keeps it current through a single coroutine.
 * show() and close() only record what is wanted and start send() unless a call is being awaited;
 * send() loops and rereads those wishes after each answer, so a newer wish replaces an older one.
 * The id and sender name kept from a successful Notify decide which incoming signals count. This
 * state is held in plain members without locks.
 */
#include "platform/linux/FreedesktopNotifier.h"

#include "core/Coroutines.h"
#include "platform/linux/NotifyLog.h"

#include "NotificationsProxy.h"

#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QVariantMap>

#include <QCoroDBus>

#include <utility>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

QString escapedForMarkup(const QString &text)
{
    QString out = text;
    // The ampersand goes first: done after "<", it would turn the fresh "&lt;" into "&amp;lt;". So
    // "a<b & c" becomes "a&lt;b &amp; c".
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

FreedesktopNotifier::~FreedesktopNotifier() = default;

void FreedesktopNotifier::setActivationHandler(std::function<void()> handler)
{
    m_onActivated = std::move(handler);
}

void FreedesktopNotifier::show(const QString &summary, const QString &body)
{
    // A show() also takes back a close that is still pending, so the notification on screen is
    // replaced in place rather than closed and opened again.
    m_wanted = Content{summary, body};
    m_closeWanted = false;
    sendNext();
}

void FreedesktopNotifier::close()
{
    // send() looks at the content before the close, so content left here would still be shown and
    // only then closed.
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
    // The slots take a QDBusMessage after the signal's own arguments; QtDBus fills it with the
    // received message, from which the sender's name is read.
    m_bus.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString, QDBusMessage)));
    m_bus.connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onNotificationClosed(uint, uint, QDBusMessage)));
}

NotificationsProxy &FreedesktopNotifier::service()
{
    if (!m_service)
        m_service = std::make_unique<NotificationsProxy>(kService, kPath, m_bus);
    return *m_service;
}

void FreedesktopNotifier::sendNext()
{
    if (m_sending)
        return; // the call on its way sends what is wanted then
    // QCoro tasks start eagerly: send() runs up to its first wait before this returns, so
    // m_sending is already set when a call is under way.
    startDetached(send());
}

QCoro::Task<> FreedesktopNotifier::send()
{
    // Taken before the first wait. The notifier may be destroyed while a reply is pending, so
    // ownerAlive() has to be asked after each co_await, before any member is touched.
    const JobScope::Job job = m_jobs.begin();
    for (;;) {
        if (!m_bus.isConnected()) {
            m_wanted.reset();
            m_closeWanted = false;
            co_return;
        }
        // An empty m_bodyMarkup means the server has not been asked yet. Only content needs the
        // answer, so a lone close skips this. The continue after the answer reads m_wanted afresh,
        // since show() or close() may have changed it during the wait.
        if (m_wanted && !m_bodyMarkup) {
            m_sending = true;
            QDBusPendingReply<QStringList> capabilities = service().GetCapabilities();
            co_await capabilities;
            if (!job.ownerAlive())
                co_return;
            m_sending = false;
            if (capabilities.isError()) {
                // No service (now): nothing to show; a later show asks again.
                qCDebug(lcNotify).noquote()
                    << "no notification server:" << capabilities.error().message();
                // Dropping the content is what ends the asking: with it left and m_bodyMarkup
                // still empty, each turn would ask again. A close wanted meanwhile is still
                // handled on the next turn.
                m_wanted.reset();
                continue;
            }
            m_bodyMarkup = capabilities.value().contains(QStringLiteral("body-markup"));
            qCDebug(lcNotify) << "server reads markup in bodies:" << *m_bodyMarkup;
            continue;
        }
        if (m_wanted) {
            subscribe();
            // Copied and cleared before the wait, so that content found in m_wanted afterwards is
            // a newer show() and gets its own turn.
            const Content content = *m_wanted;
            m_wanted.reset();
            QVariantMap hints;
            if (!m_options.desktopEntry.isEmpty())
                hints.insert(QStringLiteral("desktop-entry"), m_options.desktopEntry);
            m_sending = true;
            // Who owns the service's name, asked just before the call: the bus
            // answers in order, and routes the call to that owner. (A reply
            // names its sender with some Qt versions only.)
            QDBusMessage askOwner = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
            askOwner << kService;
            const QDBusPendingReply<QString> owner = m_bus.asyncCall(askOwner);
            // 0 asks the service for a new notification; with 7 on screen, 7 is passed and that
            // one is updated. The copy also keeps the old id for the log line after m_shownId has
            // changed.
            const uint replaces = m_shownId;
            QDBusPendingReply<uint> reply = service().Notify(
                m_options.appName, replaces, m_options.appIcon, content.summary,
                *m_bodyMarkup ? escapedForMarkup(content.body) : content.body,
                QStringList{QStringLiteral("default"), m_options.activationLabel}, hints, -1);
            co_await reply;
            if (!job.ownerAlive())
                co_return;
            m_sending = false;
            // After an error the id is 0, so the next show starts a new notification and a pending
            // close finds nothing to close.
            m_shownId = reply.isError() ? 0 : reply.value();
            // Only the owner (its unique name) speaks for this notification;
            // unknown, nobody does.
            m_shownBy = reply.isError() || !owner.isFinished() || owner.isError() ? QString()
                                                                                  : owner.value();
            if (reply.isError()) {
                qCDebug(lcNotify).noquote() << "Notify failed:" << reply.error().message();
                m_bodyMarkup.reset(); // the service went: ask again next time
            } else {
                qCDebug(lcNotify).noquote()
                    << "Notify: id" << m_shownId << "replacing" << replaces << "shown by"
                    << (m_shownBy.isEmpty() ? QStringLiteral("(unknown)") : m_shownBy);
            }
            // A close() made during the wait is served on the next turn, now that the id it needs
            // is known.
            continue;
        }
        if (m_closeWanted) {
            m_closeWanted = false;
            if (m_shownId == 0)
                co_return;
            // The call is not awaited and the id is zeroed as it is passed on. The service's
            // NotificationClosed for it then no longer matches, and the next show starts a new
            // notification.
            qCDebug(lcNotify) << "CloseNotification: id" << m_shownId;
            // Its answer (or error) changes nothing here.
            service().CloseNotification(std::exchange(m_shownId, 0));
        }
        co_return;
    }
}

bool FreedesktopNotifier::fromShowingService(uint id, const QDBusMessage &message) const
{
    // 0 stands for nothing shown, so without the first test a signal with id 0 would match then.
    // With id 7 shown by ":1.42", a signal about 7 from ":1.50" is refused, and so is one about 6
    // from ":1.42".
    return id != 0 && id == m_shownId && !m_shownBy.isEmpty() && message.service() == m_shownBy;
}

void FreedesktopNotifier::onActionInvoked(uint id, const QString &action,
                                          const QDBusMessage &message)
{
    // Any client can send this signal: only the service that showed the
    // notification is believed.
    if (!fromShowingService(id, message) || action != QStringLiteral("default")) {
        qCDebug(lcNotify).noquote()
            << "action" << action << "on id" << id << "from" << message.service() << "ignored";
        return;
    }
    qCDebug(lcNotify) << "action default on id" << id;
    // Activation leaves m_shownId alone: the notification counts as shown until it is reported
    // closed or close() is called.
    if (m_onActivated)
        m_onActivated();
}

void FreedesktopNotifier::onNotificationClosed(uint id, uint reason, const QDBusMessage &message)
{
    if (!fromShowingService(id, message)) {
        qCDebug(lcNotify).noquote()
            << "closed: id" << id << "from" << message.service() << "ignored";
        return;
    }
    qCDebug(lcNotify) << "closed: id" << id << "reason" << reason;
    // m_shownBy may keep its old name, since an id of 0 is enough to make fromShowingService()
    // refuse everything.
    m_shownId = 0;
}
