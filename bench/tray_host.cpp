// tray_host: a tray host as desktops run it, reduced to what a start's icon
// meets first. It owns org.kde.StatusNotifierWatcher on the session bus and,
// the moment an item registers, asks the item for its properties (GetAll),
// as hosts do to draw it. Once the answer is in it prints
// "icon-ready <ns> <service>" (CLOCK_MONOTONIC) on stdout. Used by
// bench_icon.sh for icon_ready_ratio.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QObject>
#include <QStringList>

#include <cstdio>
#include <ctime>

namespace {

long long monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

class Watcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    QStringList items() const { return m_items; }
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString &service, const QDBusMessage &message)
    {
        // A path names an object of the sender; a bus name has the item at the usual path.
        const bool isPath = service.startsWith(u'/');
        const QString owner = isPath ? message.service() : service;
        const QString path = isPath ? service : QStringLiteral("/StatusNotifierItem");
        m_items << owner + path;
        Q_EMIT StatusNotifierItemRegistered(owner + path);
        QDBusMessage getAll = QDBusMessage::createMethodCall(
            owner, path, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("GetAll"));
        getAll << QStringLiteral("org.kde.StatusNotifierItem");
        auto *pending =
            new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(getAll), this);
        connect(
            pending, &QDBusPendingCallWatcher::finished, this, [owner](QDBusPendingCallWatcher *w) {
                const long long now = monotonicNs();
                w->deleteLater();
                if (w->isError()) {
                    std::fprintf(stderr, "tray_host: GetAll failed for %s\n", qPrintable(owner));
                    return;
                }
                std::printf("icon-ready %lld %s\n", now, qPrintable(owner));
                std::fflush(stdout);
            });
    }
    void RegisterStatusNotifierHost(const QString &) {}

Q_SIGNALS:
    Q_SCRIPTABLE void StatusNotifierItemRegistered(const QString &service);
    Q_SCRIPTABLE void StatusNotifierItemUnregistered(const QString &service);
    Q_SCRIPTABLE void StatusNotifierHostRegistered();

private:
    QStringList m_items;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    Watcher watcher;
    if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                            QDBusConnection::ExportAllSlots |
                                QDBusConnection::ExportScriptableSignals |
                                QDBusConnection::ExportAllProperties) ||
        !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
        std::fprintf(stderr, "tray_host: cannot take the watcher's name\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "tray_host.moc"
