#pragma once

#include "core/JobScope.h"
#include "platform/linux/tray/DBusTrayTypes.h"

#include <QCoroTask>

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QVariant>

#include <memory>

class DBusMenuExporter;
class DBusPropertiesProxy;
class QDBusServiceWatcher;
class QMenu;
class QTimer;
class StatusNotifierWatcherProxy;

/// How long the item waits for what, in milliseconds. The defaults are what
/// tray hosts need; tests shorten them.
struct StatusNotifierItemOptions
{
    /// A watcher that does not answer a call within this counts as none.
    int callTimeoutMs = 5000;
    /// After each registration the watcher's list is looked at at once, and
    /// again at these times (a host may drop an item while it sets it up,
    /// without a word, or with an "unregistered" signal for an item that
    /// still runs).
    QList<int> listChecksMs = {0, 400, 1500};
    /// A host that keeps an item reads its icon within this after the
    /// registration (plus the back-off at the time of it).
    int hostReadMs = 5000;
    /// Registering again waits this at first, twice as long after each loss
    /// in a row, up to `maxRetryMs`.
    int firstRetryMs = 100;
    int maxRetryMs = 30000;
};

/// The application's tray icon as a StatusNotifierItem on the session bus,
/// with its menu over com.canonical.dbusmenu. It registers with the
/// org.kde.StatusNotifierWatcher whenever one is there: at start, when one
/// appears later, and again each time the watcher's owner changes (a tray host
/// that restarts), the watcher announces the item as unregistered while it
/// still runs, the watcher's list of items leaves it out (looked at after
/// each registration), or a host is there and has not read the icon. With
/// each new watcher it registers by its object path, under the connection's
/// unique name; after a loss under a new well-known bus name, and gives up
/// the one before once the watcher has the new. `registeredChanged` tells
/// whether a watcher holds the item.
///
/// The registration is one state machine (see State): the bus's answers,
/// the watcher's signals and a single timer are its events.
class StatusNotifierItem : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(SniPixmapList IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ emptyString)
    Q_PROPERTY(SniPixmapList OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ emptyString)
    Q_PROPERTY(SniPixmapList AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ emptyString)
    Q_PROPERTY(QString IconThemePath READ emptyString)
    Q_PROPERTY(SniToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)

public:
    using Options = StatusNotifierItemOptions;

    /// Where the registration stands.
    enum class State {
        Stopped,     ///< not started
        NoWatcher,   ///< no watcher on the bus
        Registering, ///< the registration is on its way to the watcher
        Checking,    ///< registered; the watcher's list and the host's read
                     ///< are still to be looked at
        Kept,        ///< registered, and every look found the item kept
        Waiting,     ///< registers again when the back-off is over
    };
    Q_ENUM(State)

    static constexpr const char *kWatcherService = "org.kde.StatusNotifierWatcher";
    static constexpr const char *kItemPath = "/StatusNotifierItem";
    static constexpr const char *kMenuPath = "/MenuBar";

    /// `id` names the application to hosts; `themeIconName` is offered as
    /// IconName when the icon theme has an icon of that name.
    StatusNotifierItem(QDBusConnection bus, const QString &id, const QString &themeIconName,
                       Options options = {}, QObject *parent = nullptr);
    ~StatusNotifierItem() override;

    /// Takes a bus name, publishes the item and its menu and starts following
    /// the watcher. False when the bus is not there or refuses the objects.
    bool start();

    /// The bus name the item is registered under: the connection's unique
    /// name, or a well-known name of its own after a loss.
    QString serviceName() const { return m_serviceName; }
    bool isRegistered() const { return m_registered; }
    /// Whether a StatusNotifierWatcher is on the bus (the item may still be
    /// registering with it).
    bool hasWatcher() const { return m_state != State::Stopped && m_state != State::NoWatcher; }
    /// Whether a registration with the watcher is under way.
    bool isRegistering() const { return m_state == State::Registering; }
    State state() const { return m_state; }

    void setIcon(const QIcon &icon);
    void setToolTip(const QString &title, const QString &description);
    void setMenu(QMenu *menu);

    QString id() const { return m_id; }
    QString title() const { return m_title; }
    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString iconName() const;
    SniPixmapList iconPixmap() const;
    SniToolTip toolTip() const;
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const;
    QString emptyString() const { return {}; }
    SniPixmapList noPixmaps() const { return {}; }

    // The item's methods on the bus (through its adaptor).
    void Activate(int x, int y);
    void SecondaryActivate(int x, int y);
    void ContextMenu(int x, int y);
    void Scroll(int delta, const QString &orientation);
    /// The host hands over the token that lets the next window take focus
    /// (xdg-activation on Wayland); it comes before the Activate it is for.
    void ProvideXdgActivationToken(const QString &token);

Q_SIGNALS:
    // On the bus (relayed by the adaptor).
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString &status);

    // In the application.
    void activated(QPoint at);
    void secondaryActivated(QPoint at);
    void contextMenuRequested(QPoint at);
    void registeredChanged(bool registered);
    void watcherChanged(bool present);
    void activationTokenProvided(const QString &token);
    /// A host asked for the icon (its image or its name) for the first time
    /// since the item was registered with a watcher; queued, so it comes
    /// after the answer has gone out.
    void iconRequested();

private:
    /// What moves the registration on.
    enum class Event {
        WatcherGone,
        Answered, ///< the watcher took the registration
        Refused,  ///< the registration failed or went unanswered
        Listed,   ///< the watcher's list names the item (or has no list)
        NotListed,
        HostRead,     ///< a host read the icon, or no host is there to
        HostUnread,   ///< a host is there and has not read the icon
        Unregistered, ///< the watcher announced the item gone
        TimerDue,
    };

    void watcherAppeared(const QString &owner);
    /// The one entry point of the state machine; `generation` is the one
    /// the event's call was made in (an answer to an earlier one is void).
    void handle(Event event, quint64 generation);
    void handle(Event event) { handle(event, m_generation); }
    void enter(State state);
    /// `why` (a new watcher, a retry) goes to the debug lines.
    void registerWithWatcher(const char *why);
    /// The next look after a registration, when it is due.
    void scheduleNextCheck();
    void runCheck();
    /// Registers again after the back-off, which grows while the watcher
    /// keeps losing the item and is reset once it keeps it; under a new bus
    /// name when `lost` (the watcher or its host lost the item).
    void registerAgainSoon(bool lost, const char *why);

    QCoro::Task<> callRegister(QString service, quint64 generation);
    QCoro::Task<> callListCheck(quint64 generation);
    QCoro::Task<> callHostCheck(quint64 generation);

    void takeNewServiceName();
    /// Gives up the name the item was published under before the current one.
    void releaseFormerServiceName();
    /// Gives up every well-known name: the item is under its unique name only.
    void releaseServiceNames();
    /// Whether the item is under the connection's unique name only, and so
    /// registers by its object path.
    bool registersByPath() const { return m_serviceName == m_bus.baseService(); }
    void setRegistered(bool registered);
    void noteIconRequested() const;

    QDBusConnection m_bus;
    Options m_options;
    QString m_id;
    QString m_themeIconName;
    QString m_title;
    QString m_description;
    QString m_serviceName;
    QString m_formerServiceName;
    SniPixmapList m_pixmaps;
    DBusMenuExporter *m_menuExporter = nullptr;
    QDBusServiceWatcher *m_watcher = nullptr;
    /// The watcher's owner as it was when it appeared: every call goes to it.
    std::unique_ptr<StatusNotifierWatcherProxy> m_watcherProxy;
    std::unique_ptr<DBusPropertiesProxy> m_watcherProperties;
    State m_state = State::Stopped;
    quint64 m_generation = 0;
    bool m_registered = false;
    mutable bool m_iconRequested = false;
    mutable bool m_readSinceRegistering = false;
    int m_backoffMs = 0;
    /// The next registration takes a new name (also: announced unregistered
    /// while registering).
    bool m_newNameNext = false;
    /// The looks still to come after the registration, by time since it.
    struct Check
    {
        int atMs;
        bool list; ///< the watcher's list; else whether the host read the icon
    };
    QList<Check> m_checks;
    QElapsedTimer m_sinceRegistered;
    QTimer *m_timer = nullptr;
    JobScope m_jobs;
};

/// Whether a watcher's `entry` names the item published under `serviceName`
/// (or the connection's `uniqueName`) at StatusNotifierItem::kItemPath: the
/// bus name alone, followed by the path, or joined to it by "@" (GNOME's).
bool statusNotifierEntryNames(const QString &entry, const QString &serviceName,
                              const QString &uniqueName);
