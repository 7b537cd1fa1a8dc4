/*
 * Exports the service on a bus connection of its own and answers from m_open, the set of ids still
 * showing. Notify adds to that set; dismiss and CloseNotification take from it and emit
 * NotificationClosed. The recorded calls and the id counter carry over from one start to the next.
 */
#include "common/FakeNotificationServer.h"

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
int g_connections = 0;
} // namespace

FakeNotificationServer::FakeNotificationServer(const QString &busAddress, QStringList capabilities)
    : m_address(busAddress), m_capabilities(std::move(capabilities))
{
}

FakeNotificationServer::~FakeNotificationServer()
{
    stop();
}

bool FakeNotificationServer::start()
{
    stop();
    // Qt finds connections by name across the process, and a name in use would give back the old
    // connection; the counter keeps each start apart.
    m_connectionName = QStringLiteral("fake-notifications-%1").arg(++g_connections);
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, m_connectionName);
    if (!bus.isConnected())
        return false;
    // The object goes up before the name is taken, so a client that reacts to the new owner finds
    // it there.
    if (!bus.registerObject(kPath, this,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals))
        return false;
    return bus.registerService(kService);
}

void FakeNotificationServer::stop()
{
    // Empty means there is no connection to close, so start() and the destructor can call this at
    // any time. A start that failed keeps its name, and the next stop cleans it up.
    if (m_connectionName.isEmpty())
        return;
    QDBusConnection bus(m_connectionName);
    bus.unregisterService(kService);
    bus.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(m_connectionName);
    m_connectionName.clear();
}

void FakeNotificationServer::invokeAction(uint id, const QString &action)
{
    Q_EMIT ActionInvoked(id, action);
}

void FakeNotificationServer::dismiss(uint id)
{
    m_open.remove(id);
    // Reason 2 is the specification's code for a dismissal by the user; 3, below, is a close asked
    // for by CloseNotification.
    Q_EMIT NotificationClosed(id, 2);
}

QStringList FakeNotificationServer::GetCapabilities()
{
    return m_capabilities;
}

uint FakeNotificationServer::Notify(const QString &appName, uint replacesId, const QString &appIcon,
                                    const QString &summary, const QString &body,
                                    const QStringList &actions, const QVariantMap &hints,
                                    int expireTimeout)
{
    // With 1 closed and 2 still open, replacing 2 answers 2, but replacing 1 answers 3. Zero,
    // meaning nothing to replace, is not in the set because ids start at 1.
    const uint id = m_open.contains(replacesId) ? replacesId : ++m_nextId;
    m_open.insert(id);
    m_calls.append(
        {appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout, id});
    return id;
}

void FakeNotificationServer::CloseNotification(uint id)
{
    m_closeCalls.append(id);
    // A repeated close is recorded above but emits no second signal.
    if (m_open.remove(id))
        Q_EMIT NotificationClosed(id, 3);
}

QString FakeNotificationServer::GetServerInformation(QString &vendor, QString &version,
                                                     QString &specVersion)
{
    // QtDBus sends these reference parameters as further output values after the returned name.
    vendor = QStringLiteral("tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("fake");
}
