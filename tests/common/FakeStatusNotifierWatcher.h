#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QObject>
#include <QSet>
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

    /// The items listed, each by its bus name, or its bus name and path
    /// (joined by "@" where it lists as GNOME's extension does).
    QStringList items() const;
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

    /// Registrations since the last start, the bus name of the last one, and
    /// the milliseconds from the start to the first registration (-1: none).
    int registrations() const { return m_registrations; }
    QString lastService() const { return m_items.isEmpty() ? QString() : items().last(); }
    qint64 msToFirstRegistration() const { return m_firstMs; }
    /// Every item registered since the last start, in order, listed or not.
    QStringList registered() const { return m_registered; }

    /// Drops `item` from the list, as hosts do that lose an item while
    /// setting it up; `announce` also emits StatusNotifierItemUnregistered.
    void dropItem(const QString &item, bool announce);
    /// The next `count` registrations are answered but not listed.
    void loseNextRegistrations(int count) { m_toLose = count; }
    /// Lists an item registered by its path as "name@/path" (GNOME's
    /// extension), not "name/path".
    void setListsWithAt(bool at) { m_listsWithAt = at; }
    /// The next `count` registrations are refused with an error.
    void refuseNextRegistrations(int count) { m_toRefuse = count; }
    /// The next `count` registrations are never answered.
    void ignoreNextRegistrations(int count) { m_toIgnore = count; }
    /// When each registration since the last start came, in milliseconds
    /// since the start; refused ones too.
    QList<qint64> registrationTimes() const { return m_times; }
    /// Whether its host reads a registered item's icon, as hosts do that show
    /// it (default); one that does not has lost the item while setting it up.
    void setReadsIcons(bool reads) { m_readsIcons = reads; }

    /// What its host does with a name whose item it failed to set up once.
    enum class Broken {
        None,      ///< sets up every item it is given
        DropsEach, ///< reads every property, then drops the item (announced),
                   ///< the first time and again whenever that name registers
        KeepsCopy, ///< the first time as DropsEach; later registrations under
                   ///< that name are listed but never read (a broken copy)
    };
    Q_ENUM(Broken)
    /// The host fails to set up the next item it is given, and what it does
    /// with that item's name from then on (GNOME's extension under load).
    void breakNextItem(Broken broken)
    {
        m_broken = broken;
        m_breakNext = broken != Broken::None;
    }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString &service, const QDBusMessage &message);
    void RegisterStatusNotifierHost(const QString &service);

Q_SIGNALS:
    Q_SCRIPTABLE void StatusNotifierItemRegistered(const QString &service);
    Q_SCRIPTABLE void StatusNotifierItemUnregistered(const QString &service);
    Q_SCRIPTABLE void StatusNotifierHostRegistered();

private:
    /// Reads every property of `item` and drops it once the answer is in.
    void failToSetUp(const QString &item);

    QString m_address;
    QString m_connectionName;
    QStringList m_items;
    int m_registrations = 0;
    int m_toLose = 0;
    int m_toRefuse = 0;
    int m_toIgnore = 0;
    bool m_listsWithAt = false;
    QList<qint64> m_times;
    bool m_readsIcons = true;
    Broken m_broken = Broken::None;
    bool m_breakNext = false;
    QSet<QString> m_brokenNames;
    QStringList m_registered;
    qint64 m_firstMs = -1;
    QElapsedTimer m_sinceStart;
    bool m_running = false;
};
