#include "platform/linux/tray/StatusNotifierItem.h"

#include "core/Coroutines.h"
#include "platform/linux/tray/DBusMenuExporter.h"
#include "platform/linux/tray/TrayLog.h"

#include "DBusPropertiesProxy.h"
#include "StatusNotifierItemAdaptor.h"
#include "StatusNotifierWatcherProxy.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QMenu>
#include <QTimer>

#include <QCoroDBus>

#include <algorithm>
#include <utility>

namespace {

const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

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

bool statusNotifierEntryNames(const QString &entry, const QString &serviceName,
                              const QString &uniqueName)
{
    // Watchers name an item by its bus name (well-known or unique), alone,
    // followed by the object's path, or joined to the path by "@" (GNOME's).
    // Bus names hold neither character.
    const auto end =
        std::find_if(entry.cbegin(), entry.cend(), [](QChar c) { return c == u'@' || c == u'/'; });
    const QString name = entry.left(end - entry.cbegin());
    QStringView path = QStringView(entry).mid(name.size());
    if (path.startsWith(u'@'))
        path = path.mid(1);
    if (!path.isEmpty() && path != QLatin1String(StatusNotifierItem::kItemPath))
        return false;
    return !name.isEmpty() && (name == serviceName || name == uniqueName);
}

StatusNotifierItem::StatusNotifierItem(QDBusConnection bus, const QString &id,
                                       const QString &themeIconName, Options options,
                                       QObject *parent)
    : QObject(parent), m_bus(std::move(bus)), m_options(std::move(options)), m_id(id),
      m_themeIconName(themeIconName)
{
    registerDBusTrayTypes();
    new StatusNotifierItemAdaptor(this); // relays the item's signals
    std::sort(m_options.listChecksMs.begin(), m_options.listChecksMs.end());
}

StatusNotifierItem::~StatusNotifierItem()
{
    m_jobs.close();
    if (m_state != State::Stopped) {
        m_bus.unregisterObject(QString::fromLatin1(kItemPath));
        m_bus.unregisterObject(QString::fromLatin1(kMenuPath));
        releaseServiceNames();
    }
}

bool StatusNotifierItem::start()
{
    if (m_state != State::Stopped)
        return true;
    if (!m_bus.isConnected())
        return false;
    m_serviceName = m_bus.baseService();
    // Only the adaptor's members: the interface as published, nothing else
    // of this object.
    if (!m_bus.registerObject(QString::fromLatin1(kItemPath), this,
                              QDBusConnection::ExportAdaptors)) {
        return false;
    }
    if (m_menuExporter)
        m_menuExporter->publish(m_bus, QString::fromLatin1(kMenuPath));
    m_state = State::NoWatcher;

    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] { handle(Event::TimerDue); });

    m_watcher = new QDBusServiceWatcher(QString::fromLatin1(kWatcherService), m_bus,
                                        QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) {
                if (newOwner.isEmpty())
                    handle(Event::WatcherGone);
                else
                    watcherAppeared(newOwner);
            });
    const QString owner =
        m_bus.interface() ? m_bus.interface()->serviceOwner(QString::fromLatin1(kWatcherService))
                          : QString();
    qCDebug(lcTray).noquote() << "item" << m_bus.baseService() + QLatin1String(kItemPath)
                              << "published; watcher:" << (owner.isEmpty() ? "none" : owner);
    if (!owner.isEmpty())
        watcherAppeared(owner);
    return true;
}

void StatusNotifierItem::watcherAppeared(const QString &owner)
{
    // A new watcher (or the first): it has no copy of the item, which
    // registers afresh, by its path.
    const bool had = hasWatcher();
    qCDebug(lcTray).noquote() << "watcher" << owner << (had ? "took over" : "appeared");
    m_watcherProxy = std::make_unique<StatusNotifierWatcherProxy>(owner, kWatcherPath, m_bus);
    m_watcherProxy->setTimeout(m_options.callTimeoutMs);
    m_watcherProperties = std::make_unique<DBusPropertiesProxy>(owner, kWatcherPath, m_bus);
    m_watcherProperties->setTimeout(m_options.callTimeoutMs);
    connect(m_watcherProxy.get(), &StatusNotifierWatcherProxy::StatusNotifierItemUnregistered, this,
            [this](const QString &item) {
                // Said of an item that is still here: the watcher has lost it.
                if (statusNotifierEntryNames(item, m_serviceName, m_bus.baseService())) {
                    qCDebug(lcTray).noquote() << "watcher announced the item unregistered:" << item;
                    handle(Event::Unregistered);
                }
            });
    m_timer->stop();
    m_backoffMs = 0;
    m_newNameNext = false;
    releaseServiceNames();
    registerWithWatcher("new watcher");
    if (!had)
        Q_EMIT watcherChanged(true);
}

void StatusNotifierItem::enter(State state)
{
    ++m_generation; // whatever is on its way for the state left is void
    if (state != State::Checking)
        m_checks.clear();
    if (state != State::Waiting && state != State::Checking)
        m_timer->stop();
    m_state = state;
}

void StatusNotifierItem::handle(Event event, quint64 generation)
{
    if (generation != m_generation)
        return; // an answer for a state already left
    if (event == Event::WatcherGone) {
        if (m_state == State::Stopped || m_state == State::NoWatcher)
            return;
        qCDebug(lcTray) << "watcher gone";
        m_watcherProxy.reset();
        m_watcherProperties.reset();
        m_backoffMs = 0;
        m_newNameNext = false;
        releaseServiceNames();
        enter(State::NoWatcher);
        setRegistered(false);
        Q_EMIT watcherChanged(false);
        return;
    }
    switch (m_state) {
    case State::Stopped:
    case State::NoWatcher:
        return;
    case State::Registering:
        if (event == Event::Unregistered) {
            m_newNameNext = true; // decided once the answer is in
        } else if (event == Event::Answered || event == Event::Refused) {
            const bool ok = event == Event::Answered;
            if (ok == m_registered)
                Q_EMIT registeredChanged(ok); // the answer, even if unchanged
            setRegistered(ok);
            if (!ok) {
                registerAgainSoon(false, "the registration failed");
                return;
            }
            qCDebug(lcTray).noquote() << "registered as" << m_serviceName;
            // Hosts drop the item of the name before as it goes.
            releaseFormerServiceName();
            if (m_newNameNext) { // announced unregistered meanwhile
                registerAgainSoon(true, "announced unregistered while registering");
                return;
            }
            enter(State::Checking);
            m_sinceRegistered.start();
            for (const int ms : std::as_const(m_options.listChecksMs))
                m_checks << Check{ms, true};
            const int readAt = m_options.hostReadMs + m_backoffMs;
            m_checks.insert(std::upper_bound(m_checks.begin(), m_checks.end(), readAt,
                                             [](int at, const Check &c) { return at < c.atMs; }),
                            Check{readAt, false});
            scheduleNextCheck();
        }
        return;
    case State::Checking:
    case State::Kept:
        switch (event) {
        case Event::Unregistered:
            registerAgainSoon(true, "announced unregistered");
            return;
        case Event::NotListed:
            registerAgainSoon(true, "not in the watcher's list");
            return;
        case Event::Listed:
            scheduleNextCheck();
            return;
        case Event::HostRead:
            m_backoffMs = 0; // kept: the next loss is retried at once
            scheduleNextCheck();
            return;
        case Event::HostUnread:
            // Registered by its path, the item cannot take back the copy the
            // host keeps: under a new name it would be shown twice, should
            // that copy come to life.
            registerAgainSoon(!registersByPath(), "the host has not read the icon");
            return;
        case Event::TimerDue:
            runCheck();
            return;
        default:
            return;
        }
    case State::Waiting:
        if (event == Event::Unregistered) {
            m_newNameNext = true;
        } else if (event == Event::TimerDue) {
            const bool renew = std::exchange(m_newNameNext, false);
            if (renew)
                takeNewServiceName();
            registerWithWatcher(renew ? "after a loss, under a new name" : "again");
        }
        return;
    }
}

void StatusNotifierItem::registerWithWatcher(const char *why)
{
    m_readSinceRegistering = false; // hosts may read before the answer comes
    enter(State::Registering);
    const QString service = registersByPath() ? QString::fromLatin1(kItemPath) : m_serviceName;
    qCDebug(lcTray).noquote().nospace()
        << "registering (" << why << ") as " << service
        << (registersByPath() ? ", by path under " + m_serviceName : QString());
    startDetached(callRegister(service, m_generation));
}

QCoro::Task<> StatusNotifierItem::callRegister(QString service, quint64 generation)
{
    const JobScope::Job job = m_jobs.begin();
    QDBusPendingReply<> reply = m_watcherProxy->RegisterStatusNotifierItem(service);
    co_await reply;
    if (!job.ownerAlive())
        co_return;
    if (reply.isError() && generation == m_generation)
        qCDebug(lcTray).noquote() << "registration failed:" << reply.error().message();
    handle(reply.isError() ? Event::Refused : Event::Answered, generation);
}

void StatusNotifierItem::scheduleNextCheck()
{
    if (m_checks.isEmpty()) {
        qCDebug(lcTray) << "item kept";
        enter(State::Kept);
        return;
    }
    m_timer->start(std::max<qint64>(0, m_checks.constFirst().atMs - m_sinceRegistered.elapsed()));
}

void StatusNotifierItem::runCheck()
{
    if (m_checks.isEmpty())
        return;
    const Check check = m_checks.takeFirst();
    if (check.list) {
        startDetached(callListCheck(m_generation));
    } else if (m_readSinceRegistering) {
        qCDebug(lcTray) << "read check: the icon was read";
        handle(Event::HostRead);
    } else {
        startDetached(callHostCheck(m_generation));
    }
}

QCoro::Task<> StatusNotifierItem::callListCheck(quint64 generation)
{
    const JobScope::Job job = m_jobs.begin();
    QDBusPendingReply<QDBusVariant> reply = m_watcherProperties->Get(
        QString::fromLatin1(kWatcherService), QStringLiteral("RegisteredStatusNotifierItems"));
    co_await reply;
    if (!job.ownerAlive() || generation != m_generation)
        co_return;
    if (reply.isError()) {
        // A watcher without the list: its answer to the registration stands.
        qCDebug(lcTray).noquote() << "list check: no list," << reply.error().message();
        handle(Event::Listed, generation);
        co_return;
    }
    const QStringList items = reply.value().variant().toStringList();
    const bool listed = std::any_of(items.cbegin(), items.cend(), [this](const QString &item) {
        return statusNotifierEntryNames(item, m_serviceName, m_bus.baseService());
    });
    qCDebug(lcTray).noquote() << "list check:" << (listed ? "listed" : "not listed") << "among"
                              << items.join(QLatin1String(", "));
    handle(listed ? Event::Listed : Event::NotListed, generation);
}

QCoro::Task<> StatusNotifierItem::callHostCheck(quint64 generation)
{
    const JobScope::Job job = m_jobs.begin();
    QDBusPendingReply<QDBusVariant> reply = m_watcherProperties->Get(
        QString::fromLatin1(kWatcherService), QStringLiteral("IsStatusNotifierHostRegistered"));
    co_await reply;
    if (!job.ownerAlive() || generation != m_generation)
        co_return;
    if (m_readSinceRegistering) {
        qCDebug(lcTray) << "read check: the icon was read";
        handle(Event::HostRead, generation);
        co_return;
    }
    // No host to read it (or no word of one): nothing to expect.
    const bool host = !reply.isError() && reply.value().variant().toBool();
    qCDebug(lcTray) << "read check: icon not read;" << (host ? "a host is there" : "no host");
    handle(host ? Event::HostUnread : Event::HostRead, generation);
}

void StatusNotifierItem::registerAgainSoon(bool lost, const char *why)
{
    if (lost)
        m_newNameNext = true;
    m_backoffMs =
        m_backoffMs == 0 ? m_options.firstRetryMs : std::min(2 * m_backoffMs, m_options.maxRetryMs);
    qCDebug(lcTray).nospace() << "registering again in " << m_backoffMs << " ms"
                              << (m_newNameNext ? " under a new name" : "") << ": " << why;
    enter(State::Waiting);
    m_timer->start(m_backoffMs);
}

void StatusNotifierItem::takeNewServiceName()
{
    const QString name = newServiceName();
    if (!m_bus.registerService(name)) {
        qCDebug(lcTray).noquote() << "bus refused the name" << name;
        return; // the bus refuses it: the item registers as it did
    }
    qCDebug(lcTray).noquote() << "took the name" << name;
    // The name before is kept until the watcher has the new one, so no host
    // is left without the item meanwhile; one older still goes now.
    releaseFormerServiceName();
    if (!registersByPath())
        m_formerServiceName = m_serviceName;
    m_serviceName = name;
}

void StatusNotifierItem::releaseFormerServiceName()
{
    if (m_formerServiceName.isEmpty())
        return;
    qCDebug(lcTray).noquote() << "released the name" << m_formerServiceName;
    m_bus.unregisterService(std::exchange(m_formerServiceName, QString()));
}

void StatusNotifierItem::releaseServiceNames()
{
    releaseFormerServiceName();
    if (registersByPath())
        return;
    qCDebug(lcTray).noquote() << "released the name" << m_serviceName;
    m_bus.unregisterService(std::exchange(m_serviceName, m_bus.baseService()));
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
    if (m_state != State::Stopped)
        m_menuExporter->publish(m_bus, QString::fromLatin1(kMenuPath));
}

void StatusNotifierItem::noteIconRequested() const
{
    m_readSinceRegistering = true;
    if (m_iconRequested)
        return;
    m_iconRequested = true;
    qCDebug(lcTray) << "a host read the icon";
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
