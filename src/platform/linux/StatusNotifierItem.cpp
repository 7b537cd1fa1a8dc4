/*
 * Exports a tray icon on D-Bus and keeps it registered with the desktop's StatusNotifierWatcher.
 * start() claims a name, publishes the item and its menu, and then registers, again whenever the
 * watcher gets a new owner. The setters store their values and signal the change; hosts then read
 * the values back through the getters. Clicks come in as D-Bus calls and leave as Qt signals.
 * Icon, texts and menu can be set before or after start().
 */
#include "platform/linux/StatusNotifierItem.h"

#include "platform/linux/DBusMenuExporter.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QMenu>

namespace {

// The icon sizes hosts ask for: panels of 16 to 64 pixels at scale 1.
const QList<int> kPixmapSides = {16, 22, 24, 32, 48, 64};

QPoint reportedPoint(int x, int y)
{
    // Hosts that do not know where the click was (or have no global
    // coordinates, as on Wayland) send 0, 0.
    return (x == 0 && y == 0) ? QPoint() : QPoint(x, y);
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
        // The unique name belongs to the connection itself, so only a name that was claimed is
        // given back.
        if (m_serviceName != m_bus.baseService())
            m_bus.unregisterService(m_serviceName);
    }
}

// True means the item is on the bus, not that a host shows it; registeredChanged tells that later.
// A second call changes nothing.
bool StatusNotifierItem::start()
{
    if (m_started)
        return true;
    if (!m_bus.isConnected())
        return false;
    // The name hosts know items by; the unique name serves when it is taken.
    static int instance = 0;
    // The counter keeps several items of one process apart: process 4242 gives
    // org.kde.StatusNotifierItem-4242-1, then -2.
    m_serviceName = QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
                        .arg(QCoreApplication::applicationPid())
                        .arg(++instance);
    if (!m_bus.registerService(m_serviceName))
        m_serviceName = m_bus.baseService();
    // Published before the watcher is told of the item, so that a host can read its properties as
    // soon as it hears of it.
    if (!m_bus.registerObject(QString::fromLatin1(kItemPath), this,
                              QDBusConnection::ExportAllSlots |
                                  QDBusConnection::ExportScriptableSignals |
                                  QDBusConnection::ExportAllProperties)) {
        return false;
    }
    if (m_menuExporter)
        m_menuExporter->publish(m_bus, QString::fromLatin1(kMenuPath));
    m_started = true;

    m_watcher = new QDBusServiceWatcher(QString::fromLatin1(kWatcherService), m_bus,
                                        QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) {
                const bool present = !newOwner.isEmpty();
                if (present) {
                    // A watcher replaced by another without a gap also lands here: the new one
                    // knows nothing of the item, although m_hasWatcher does not change.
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
    // The change signal covers only what happens from now on, so a watcher already running has to
    // be looked up. Connecting first leaves no gap between the two.
    m_hasWatcher = m_bus.interface() &&
                   m_bus.interface()->isServiceRegistered(QString::fromLatin1(kWatcherService));
    if (m_hasWatcher)
        registerWithWatcher();
    return true;
}

void StatusNotifierItem::registerWithWatcher()
{
    // Each registration takes a new number, and the loss of the watcher raises it too. If attempt
    // 1 is unanswered when the watcher restarts and attempt 2 begins, the late answer to 1 is
    // dropped.
    const quint64 attempt = ++m_attempt;
    m_registering = true;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kWatcherService), QStringLiteral("/StatusNotifierWatcher"),
        QString::fromLatin1(kWatcherService), QStringLiteral("RegisterStatusNotifierItem"));
    call << m_serviceName;
    // A watcher that does not answer counts as none after a few seconds.
    auto *pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 5000), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this, attempt](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                if (attempt != m_attempt)
                    return; // a later attempt decides
                m_registering = false;
                const bool ok = !w->isError();
                // Each answer that counts gives exactly one signal: this one when the state stays
                // the same, such as a first attempt that fails, and the one in setRegistered()
                // when it changes. A listener waiting for the outcome thus hears of failure too.
                if (ok == m_registered)
                    Q_EMIT registeredChanged(ok); // the answer, even if unchanged
                setRegistered(ok);
            });
}

void StatusNotifierItem::setRegistered(bool registered)
{
    if (registered == m_registered)
        return;
    m_registered = registered;
    Q_EMIT registeredChanged(registered);
}

void StatusNotifierItem::setIcon(const QIcon &icon)
{
    // Rendered once here, since both the icon and the tooltip hand out these images; hence both
    // signals below.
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
    // The old menu has to leave the path before the new one can be published there.
    if (m_menuExporter) {
        m_bus.unregisterObject(QString::fromLatin1(kMenuPath));
        delete m_menuExporter;
        m_menuExporter = nullptr;
    }
    if (!menu)
        return;
    m_menuExporter = new DBusMenuExporter(menu, this);
    // Before start() the exporter only waits; start() publishes it.
    if (m_started)
        m_menuExporter->publish(m_bus, QString::fromLatin1(kMenuPath));
}

QString StatusNotifierItem::iconName() const
{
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
    // D-Bus does not allow an empty object path, so "/" stands for having no menu.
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

// Hosts may call this when the wheel turns over the icon, so the slot exists and ignores it.
void StatusNotifierItem::Scroll(int delta, const QString &orientation)
{
    // Nothing in the application changes by steps.
    Q_UNUSED(delta);
    Q_UNUSED(orientation);
}
