/*
 * Plays a tray host's watcher. start() resets the records and takes the name; each registration
 * then meets the test's settings in a fixed order: ignored, refused, lost, broken, and otherwise
 * listed with its icon read. Registrations past the refusal step are counted even when they are
 * not listed. A listed item goes when its bus name disappears, its set-up fails or a test drops
 * it.
 */
#include "common/FakeStatusNotifierWatcher.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>

#include <utility>

namespace {
const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
int g_connections = 0;
} // namespace

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher(const QString &busAddress)
    : m_address(busAddress)
{
}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher()
{
    stop();
}

bool FakeStatusNotifierWatcher::start(Name name)
{
    stop();
    m_connectionName = QStringLiteral("fake-watcher-%1").arg(++g_connections);
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, m_connectionName);
    if (!bus.isConnected())
        return false;
    // Records are cleared here and not in stop(), so a test can still read them after stopping.
    // The counts of registrations to lose, refuse or ignore are left alone: they can be set before
    // a start and last through a restart.
    m_items.clear();
    m_brokenNames.clear();
    m_registered.clear();
    m_registrations = 0;
    m_times.clear();
    m_firstMs = -1;
    if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                            QDBusConnection::ExportAllSlots |
                                QDBusConnection::ExportScriptableSignals |
                                QDBusConnection::ExportAllProperties))
        return false;
    // The clock must run before the name is taken, since items may register as soon as they see
    // the owner.
    m_sinceStart.start();
    // No mode waits in the bus's queue: while another watcher holds the name, Keep and Yield fail
    // at once, and TakeOver succeeds only if that owner was started with Yield.
    const auto taken = bus.interface()->registerService(
        kWatcher,
        name == Name::TakeOver ? QDBusConnectionInterface::ReplaceExistingService
                               : QDBusConnectionInterface::DontQueueService,
        name == Name::Yield ? QDBusConnectionInterface::AllowReplacement
                            : QDBusConnectionInterface::DontAllowReplacement);
    if (taken.value() != QDBusConnectionInterface::ServiceRegistered)
        return false;
    m_running = true;
    return true;
}

void FakeStatusNotifierWatcher::stop()
{
    if (m_connectionName.isEmpty())
        return;
    QDBusConnection bus(m_connectionName);
    bus.unregisterService(kWatcher);
    bus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
    QDBusConnection::disconnectFromBus(m_connectionName);
    m_connectionName.clear();
    m_running = false;
}

void FakeStatusNotifierWatcher::RegisterStatusNotifierItem(const QString &service,
                                                           const QDBusMessage &message)
{
    // Items name either their bus name or, with the sender's name, a path.
    const QString item = service.startsWith(u'/') ? message.service() + service : service;
    m_times << m_sinceStart.elapsed();
    // Ignoring comes before refusing: with one of each set, the first registration gets no answer
    // and the second gets the error. Both have their time noted above but do not count as
    // registrations.
    if (m_toIgnore > 0) {
        --m_toIgnore;
        message.setDelayedReply(true); // and no reply ever
        return;
    }
    if (m_toRefuse > 0) {
        --m_toRefuse;
        // Stops QtDBus from sending its own empty reply for this slot as well as the error.
        message.setDelayedReply(true);
        QDBusConnection(m_connectionName)
            .send(message.createErrorReply(QDBusError::Failed, QStringLiteral("refused")));
        return;
    }
    if (m_firstMs < 0)
        m_firstMs = m_sinceStart.elapsed();
    ++m_registrations;
    m_registered << item;
    // An item that registers again moves to the end instead of being listed twice, so
    // lastService() gives the latest one.
    m_items.removeAll(item);
    // Items whose name has gone are dropped, as hosts do that watch them.
    QDBusConnectionInterface *bus = QDBusConnection(m_connectionName).interface();
    // The part before the first slash is the bus name: ":1.7/item" gives ":1.7". These items leave
    // without a signal.
    m_items.removeIf([bus](const QString &known) {
        return !bus->isServiceRegistered(known.section(u'/', 0, 0)).value();
    });
    // The caller still gets a normal reply, but the item is not listed, announced or watched.
    if (m_toLose > 0) {
        --m_toLose;
        return;
    }
    m_items << item;
    Q_EMIT StatusNotifierItemRegistered(item);
    // An item whose name goes is dropped and announced, as watchers do.
    auto *gone =
        new QDBusServiceWatcher(item.section(u'/', 0, 0), QDBusConnection(m_connectionName),
                                QDBusServiceWatcher::WatchForUnregistration, this);
    // Each listing adds its own service watcher, so an item that registered twice has two. The
    // check lets only the first of them announce the loss.
    connect(gone, &QDBusServiceWatcher::serviceUnregistered, this, [this, item, gone] {
        gone->deleteLater();
        if (m_items.contains(item))
            dropItem(item, true);
    });
    const QString itemName = item.section(u'/', 0, 0);
    // The exchange clears the flag, so one breakNextItem() call breaks one item. What is
    // remembered is the bus name without the path, so another item under the same name counts as
    // broken too.
    if (std::exchange(m_breakNext, false)) {
        m_brokenNames.insert(itemName);
        failToSetUp(item);
        return;
    }
    if (m_brokenNames.contains(itemName)) {
        // Failed before under this name: the host fails the same way again,
        // or keeps its broken copy, listed and never read.
        if (m_broken == Broken::DropsEach)
            failToSetUp(item);
        return;
    }
    if (m_readsIcons) {
        const QString name = item.section(u'/', 0, 0);
        // ":1.7/item" leaves "/item"; a bare bus name leaves nothing, and the usual path is asked
        // instead.
        const QString path = item.mid(name.size());
        QDBusMessage get = QDBusMessage::createMethodCall(
            name, path.isEmpty() ? QStringLiteral("/StatusNotifierItem") : path,
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("IconPixmap");
        // Sent without waiting, as the answer is not used: the read matters only to the item,
        // which can see that it is shown.
        QDBusConnection(m_connectionName).call(get, QDBus::NoBlock);
    }
}

QStringList FakeStatusNotifierWatcher::items() const
{
    if (!m_listsWithAt)
        return m_items;
    QStringList out;
    for (const QString &item : m_items) {
        const qsizetype slash = item.indexOf(u'/');
        // ":1.7/item" becomes ":1.7@/item"; a bare bus name has no slash and stays as it is.
        out << (slash > 0 ? item.left(slash) + u'@' + item.mid(slash) : item);
    }
    return out;
}

// The item stays listed until the answer arrives, so a test can see it appear and then go. An
// error answer finishes the call too and drops the item just the same.
void FakeStatusNotifierWatcher::failToSetUp(const QString &item)
{
    const QString name = item.section(u'/', 0, 0);
    const QString path = item.mid(name.size());
    QDBusMessage getAll = QDBusMessage::createMethodCall(
        name, path.isEmpty() ? QStringLiteral("/StatusNotifierItem") : path,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
    getAll << QStringLiteral("org.kde.StatusNotifierItem");
    auto *pending =
        new QDBusPendingCallWatcher(QDBusConnection(m_connectionName).asyncCall(getAll), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this, item](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                // An answer that comes after stop() leaves the list as it stood.
                if (m_running)
                    dropItem(item, true);
            });
}

// `item` has to be in the stored form, "name/path", even while items() shows it with "@". For an
// item not listed nothing is removed, yet the signal still goes out if asked for.
void FakeStatusNotifierWatcher::dropItem(const QString &item, bool announce)
{
    m_items.removeAll(item);
    if (announce)
        Q_EMIT StatusNotifierItemUnregistered(item);
}

void FakeStatusNotifierWatcher::RegisterStatusNotifierHost(const QString &service)
{
    Q_UNUSED(service);
    // Nothing is stored: hostRegistered() is true with or without this call.
    Q_EMIT StatusNotifierHostRegistered();
}
