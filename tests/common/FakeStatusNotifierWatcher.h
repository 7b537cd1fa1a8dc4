#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>

/// A StatusNotifierWatcher as tray hosts run it, on its own connection to a
/// test's bus: it records each item that registers. Stopping it drops its
/// name, as a host that exits does; starting it again is a restarted host.
class FakeStatusNotifierWatcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    explicit FakeStatusNotifierWatcher(const QString &busAddress);
    ~FakeStatusNotifierWatcher() override;

    enum class Name { Keep, Yield, TakeOver };

    /// Connects, publishes the object and takes the well-known name. `Yield`:
    /// another watcher may take the name over; `TakeOver`: takes it from one
    /// that yields (the name changes owner without a gap).
    bool start(Name name = Name::Keep);
    void stop();
    bool isRunning() const { return m_running; }

    QStringList items() const { return m_items; }
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

    /// Registrations since the last start, the bus name of the last one, and
    /// the milliseconds from the start to the first registration (-1: none).
    int registrations() const { return m_registrations; }
    QString lastService() const { return m_items.isEmpty() ? QString() : m_items.last(); }
    qint64 msToFirstRegistration() const { return m_firstMs; }

    /// Drops `item` from the list, as hosts do that lose an item while
    /// setting it up; `announce` also emits StatusNotifierItemUnregistered.
    void dropItem(const QString &item, bool announce);
    /// The next `count` registrations are answered but not listed.
    void loseNextRegistrations(int count) { m_toLose = count; }
    /// Whether its host reads a registered item's icon, as hosts do that show
    /// it (default); one that does not has lost the item while setting it up.
    void setReadsIcons(bool reads) { m_readsIcons = reads; }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString &service, const QDBusMessage &message);
    void RegisterStatusNotifierHost(const QString &service);

Q_SIGNALS:
    Q_SCRIPTABLE void StatusNotifierItemRegistered(const QString &service);
    Q_SCRIPTABLE void StatusNotifierItemUnregistered(const QString &service);
    Q_SCRIPTABLE void StatusNotifierHostRegistered();

private:
    QString m_address;
    QString m_connectionName;
    QStringList m_items;
    int m_registrations = 0;
    int m_toLose = 0;
    bool m_readsIcons = true;
    qint64 m_firstMs = -1;
    QElapsedTimer m_sinceStart;
    bool m_running = false;
};
