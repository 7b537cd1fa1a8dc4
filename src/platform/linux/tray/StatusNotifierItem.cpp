#include "platform/linux/tray/StatusNotifierItem.h"

#include "platform/linux/tray/DBusMenuExporter.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QMenu>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

// A host may drop an item while it sets it up, without a word or with an
// "unregistered" signal for an item that still runs: its list is looked at
// again soon, and once more when it had time to settle.
constexpr int kSettleChecksMs[] = {400, 1500};
// A host that keeps an item reads its icon soon after the registration. One
// that lists the item but has not read it by then lost it while setting it
// up, or keeps a broken copy of it (GNOME's extension can, without a word).
// The wait grows with the back-off.
//
// An item registers with each new watcher by its object path, under the
// connection's unique name. GNOME's extension sets such an item up without
// watching a name of its own for it; one registered by a well-known name it
// drops, or keeps half set up, when its set-up outlasts its own half-second
// look at that name, as it does on a busy machine (at a login, an unlock).
//
// Whatever way an item is lost, it registers again under a new well-known
// bus name: a host that failed to set an item up can fail the same way, or
// only reset its broken copy, each time the same item registers again, while
// a new name is set up afresh by every host.
constexpr int kHostReadMs = 5000;
// Registering again waits a little at first, and longer while the watcher
// keeps losing the item, so a watcher that never keeps it costs next to nothing.
constexpr int kFirstRetryMs = 100;
constexpr int kMaxRetryMs = 30000;

// The icon sizes hosts ask for: panels of 16 to 64 pixels at scale 1.
const QList<int> kPixmapSides = {16, 22, 24, 32, 48, 64};

// The name hosts know an item by: a new one each time.
QString newServiceName()
{
    static int instance = 0;
    return QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
        .arg(QCoreApplication::applicationPid())
        .arg(++instance);
}

QPoint reportedPoint(int x, int y)
{
    // Hosts that do not know where the click was (or have no global
    // coordinates, as on Wayland) send 0, 0.
    if (x == 0 && y == 0)
        return QPoint();
    // Any caller on the bus may send any number: kept within what a screen
    // can be (Qt's own largest window size), so arithmetic on the point
    // cannot overflow.
    constexpr int kLimit = 1 << 24;
    return QPoint(std::clamp(x, -kLimit, kLimit), std::clamp(y, -kLimit, kLimit));
}

} // namespace

StatusNotifierItem::StatusNotifierItem(QDBusConnection bus, const QString &id,
                                       const QString &themeIconName, QObject *parent)
    : QObject(parent), m_bus(std::move(bus)), m_id(id), m_themeIconName(themeIconName)
{
    registerDBusTrayTypes();
}

StatusNotifierItem::~StatusNotifierItem()
{
    if (m_started) {
        m_bus.unregisterObject(QString::fromLatin1(kItemPath));
        m_bus.unregisterObject(QString::fromLatin1(kMenuPath));
        releaseServiceNames();
    }
}

bool StatusNotifierItem::start()
{
    if (m_started)
        return true;
    if (!m_bus.isConnected())
        return false;
    m_serviceName = m_bus.baseService();
    if (!m_bus.registerObject(QString::fromLatin1(kItemPath), this,
                              QDBusConnection::ExportAllSlots |
                                  QDBusConnection::ExportScriptableSignals |
                                  QDBusConnection::ExportAllProperties)) {
        return false;
    }
    if (m_menuExporter)
        m_menuExporter->publish(m_bus, QString::fromLatin1(kMenuPath));
    m_started = true;

    m_retry = new QTimer(this);
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, [this] {
        if (!m_hasWatcher)
            return;
        if (std::exchange(m_lost, false))
            takeNewServiceName();
        registerWithWatcher();
    });
    // Followed whoever owns the watcher's name now or later.
    m_bus.connect(QString::fromLatin1(kWatcherService), kWatcherPath,
                  QString::fromLatin1(kWatcherService),
                  QStringLiteral("StatusNotifierItemUnregistered"), this,
                  SLOT(watcherUnregisteredItem(QString)));

    m_watcher = new QDBusServiceWatcher(QString::fromLatin1(kWatcherService), m_bus,
                                        QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) {
                const bool present = !newOwner.isEmpty();
                m_retry->stop();
                m_backoffMs = 0; // a new watcher starts afresh
                m_lost = false;  // a new watcher has no copy of the item
                releaseServiceNames(); // and registers it by its path
                if (present) {
                    registerWithWatcher();
                } else {
                    ++m_attempt; // an answer still on its way is void
                    m_registering = false;
                    setRegistered(false);
                }
                if (present != m_hasWatcher) {
                    m_hasWatcher = present;
                    Q_EMIT watcherChanged(present);
                }
            });
    m_hasWatcher = m_bus.interface() &&
                   m_bus.interface()->isServiceRegistered(QString::fromLatin1(kWatcherService));
    if (m_hasWatcher)
        registerWithWatcher();
    return true;
}

void StatusNotifierItem::registerWithWatcher()
{
    const quint64 attempt = ++m_attempt;
    m_registering = true;
    m_readSinceRegistering = false; // hosts may read before the answer comes
    m_retry->stop();
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kWatcherService), kWatcherPath,
        QString::fromLatin1(kWatcherService), QStringLiteral("RegisterStatusNotifierItem"));
    call << (registersByPath() ? QString::fromLatin1(kItemPath) : m_serviceName);
    // A watcher that does not answer counts as none after a few seconds.
    auto *pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 5000), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this, attempt](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                if (attempt != m_attempt)
                    return; // a later attempt decides
                m_registering = false;
                const bool ok = !w->isError();
                if (ok == m_registered)
                    Q_EMIT registeredChanged(ok); // the answer, even if unchanged
                setRegistered(ok);
                if (!ok) {
                    registerAgainSoon(); // the watcher is there: try it again
                    return;
                }
                // Hosts drop the item of the name before as it goes.
                releaseFormerServiceName();
                checkListed(attempt);
                for (const int ms : kSettleChecksMs)
                    QTimer::singleShot(ms, this, [this, attempt] { checkListed(attempt); });
                QTimer::singleShot(kHostReadMs + m_backoffMs, this,
                                   [this, attempt] { checkRead(attempt); });
            });
}

void StatusNotifierItem::registerAgainSoon()
{
    if (!m_hasWatcher || m_retry->isActive())
        return;
    m_backoffMs = m_backoffMs == 0 ? kFirstRetryMs : std::min(2 * m_backoffMs, kMaxRetryMs);
    m_retry->start(m_backoffMs);
}

void StatusNotifierItem::registerAgainAfterLoss()
{
    m_lost = true;
    registerAgainSoon();
}

void StatusNotifierItem::readWatcherProperty(
    const QString &name, std::function<void(const std::optional<QVariant> &)> done)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        QString::fromLatin1(kWatcherService), kWatcherPath,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QString::fromLatin1(kWatcherService) << name;
    auto *pending = new QDBusPendingCallWatcher(m_bus.asyncCall(get, 5000), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [done = std::move(done)](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                const QDBusPendingReply<QDBusVariant> reply = *w;
                done(reply.isError() ? std::nullopt
                                     : std::optional<QVariant>(reply.value().variant()));
            });
}

void StatusNotifierItem::checkListed(quint64 attempt)
{
    if (attempt != m_attempt || m_registering || !m_hasWatcher)
        return; // a later registration looks for itself
    readWatcherProperty(QStringLiteral("RegisteredStatusNotifierItems"),
                        [this, attempt](const std::optional<QVariant> &list) {
                            if (attempt != m_attempt || m_registering)
                                return;
                            if (!list)
                                return; // a watcher without the list: its answer to the registration stands
                            const QStringList items = list->toStringList();
                            if (std::none_of(items.cbegin(), items.cend(), [this](const QString &item) {
                                    return namesThisItem(item);
                                }))
                                registerAgainAfterLoss();
                        });
}

void StatusNotifierItem::checkRead(quint64 attempt)
{
    if (attempt != m_attempt || m_registering || !m_registered || !m_hasWatcher)
        return;
    if (m_readSinceRegistering) {
        m_backoffMs = 0; // kept: the next loss is retried at once
        return;
    }
    readWatcherProperty(QStringLiteral("IsStatusNotifierHostRegistered"),
                        [this, attempt](const std::optional<QVariant> &hostRegistered) {
                            if (attempt != m_attempt || m_registering || m_readSinceRegistering)
                                return;
                            // No host to read it (or no word of one): nothing to expect.
                            if (!hostRegistered || !hostRegistered->toBool()) {
                                m_backoffMs = 0;
                                return;
                            }
                            // Registered by its path, the item cannot take back
                            // the copy the host keeps: under a new name it would
                            // be shown twice, should that copy come to life.
                            if (registersByPath())
                                registerAgainSoon();
                            else
                                registerAgainAfterLoss();
                        });
}

void StatusNotifierItem::takeNewServiceName()
{
    const QString name = newServiceName();
    if (!m_bus.registerService(name))
        return; // the bus refuses it: the item registers as it did
    // The name before is kept until the watcher has the new one, so no host
    // is left without the item meanwhile; one older still goes now.
    releaseFormerServiceName();
    if (!registersByPath())
        m_formerServiceName = m_serviceName;
    m_serviceName = name;
}

void StatusNotifierItem::releaseFormerServiceName()
{
    if (!m_formerServiceName.isEmpty())
        m_bus.unregisterService(std::exchange(m_formerServiceName, QString()));
}

void StatusNotifierItem::releaseServiceNames()
{
    releaseFormerServiceName();
    if (!registersByPath())
        m_bus.unregisterService(std::exchange(m_serviceName, m_bus.baseService()));
}

void StatusNotifierItem::watcherUnregisteredItem(const QString &item)
{
    // Said of an item that is still here: the watcher has lost it.
    if (namesThisItem(item))
        registerAgainAfterLoss();
}

bool StatusNotifierItem::namesThisItem(const QString &item) const
{
    // Watchers name an item by its bus name (well-known or unique), alone,
    // followed by the object's path, or joined to the path by "@" (GNOME's).
    // Bus names hold neither character.
    const auto end =
        std::find_if(item.cbegin(), item.cend(), [](QChar c) { return c == u'@' || c == u'/'; });
    const QString name = item.left(end - item.cbegin());
    QStringView path = QStringView(item).mid(name.size());
    if (path.startsWith(u'@'))
        path = path.mid(1);
    if (!path.isEmpty() && path != QLatin1String(kItemPath))
        return false;
    return !name.isEmpty() && (name == m_serviceName || name == m_bus.baseService());
}

void StatusNotifierItem::setRegistered(bool registered)
{
    if (registered == m_registered)
        return;
    m_registered = registered;
    if (!registered)
        m_iconRequested = false; // the next host will ask again
    Q_EMIT registeredChanged(registered);
}

void StatusNotifierItem::setIcon(const QIcon &icon)
{
    m_pixmaps = sniPixmaps(icon, kPixmapSides);
    Q_EMIT NewIcon();
    Q_EMIT NewToolTip();
}

void StatusNotifierItem::setToolTip(const QString &title, const QString &description)
{
    const bool titleChanged = title != m_title;
    m_title = title;
    m_description = description;
    if (titleChanged)
        Q_EMIT NewTitle();
    Q_EMIT NewToolTip();
}

void StatusNotifierItem::setMenu(QMenu *menu)
{
    if (m_menuExporter) {
        m_bus.unregisterObject(QString::fromLatin1(kMenuPath));
        delete m_menuExporter;
        m_menuExporter = nullptr;
    }
    if (!menu)
        return;
    m_menuExporter = new DBusMenuExporter(menu, this);
    if (m_started)
        m_menuExporter->publish(m_bus, QString::fromLatin1(kMenuPath));
}

void StatusNotifierItem::noteIconRequested() const
{
    m_readSinceRegistering = true;
    if (m_iconRequested)
        return;
    m_iconRequested = true;
    // Read while the answer is being made: told once it has been sent.
    QMetaObject::invokeMethod(const_cast<StatusNotifierItem *>(this),
                              &StatusNotifierItem::iconRequested, Qt::QueuedConnection);
}

SniPixmapList StatusNotifierItem::iconPixmap() const
{
    noteIconRequested();
    return m_pixmaps;
}

QString StatusNotifierItem::iconName() const
{
    noteIconRequested();
    // Only an installed icon: a host that finds no such icon would show none.
    return !m_themeIconName.isEmpty() && QIcon::hasThemeIcon(m_themeIconName) ? m_themeIconName
                                                                              : QString();
}

SniToolTip StatusNotifierItem::toolTip() const
{
    return SniToolTip{iconName(), m_pixmaps, m_title, m_description};
}

QDBusObjectPath StatusNotifierItem::menu() const
{
    return QDBusObjectPath(m_menuExporter ? QString::fromLatin1(kMenuPath) : QStringLiteral("/"));
}

void StatusNotifierItem::Activate(int x, int y)
{
    Q_EMIT activated(reportedPoint(x, y));
}

void StatusNotifierItem::SecondaryActivate(int x, int y)
{
    Q_EMIT secondaryActivated(reportedPoint(x, y));
}

void StatusNotifierItem::ContextMenu(int x, int y)
{
    Q_EMIT contextMenuRequested(reportedPoint(x, y));
}

void StatusNotifierItem::ProvideXdgActivationToken(const QString &token)
{
    Q_EMIT activationTokenProvided(token);
}

void StatusNotifierItem::Scroll(int delta, const QString &orientation)
{
    // Nothing in the application changes by steps.
    Q_UNUSED(delta);
    Q_UNUSED(orientation);
}
