#pragma once

#include "platform/linux/tray/DBusTrayTypes.h"

#include <QDBusConnection>
#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QVariant>

#include <functional>
#include <optional>

class DBusMenuExporter;
class QDBusServiceWatcher;
class QMenu;
class QTimer;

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
class StatusNotifierItem : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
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
    static constexpr const char *kWatcherService = "org.kde.StatusNotifierWatcher";
    static constexpr const char *kItemPath = "/StatusNotifierItem";
    static constexpr const char *kMenuPath = "/MenuBar";

    /// `id` names the application to hosts; `themeIconName` is offered as
    /// IconName when the icon theme has an icon of that name.
    StatusNotifierItem(QDBusConnection bus, const QString &id, const QString &themeIconName,
                       QObject *parent = nullptr);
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
    bool hasWatcher() const { return m_hasWatcher; }
    /// Whether a registration with the watcher is under way.
    bool isRegistering() const { return m_registering; }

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

public Q_SLOTS:
    void Activate(int x, int y);
    void SecondaryActivate(int x, int y);
    void ContextMenu(int x, int y);
    void Scroll(int delta, const QString &orientation);
    /// The host hands over the token that lets the next window take focus
    /// (xdg-activation on Wayland); it comes before the Activate it is for.
    void ProvideXdgActivationToken(const QString &token);

Q_SIGNALS:
    // On the bus.
    Q_SCRIPTABLE void NewTitle();
    Q_SCRIPTABLE void NewIcon();
    Q_SCRIPTABLE void NewAttentionIcon();
    Q_SCRIPTABLE void NewOverlayIcon();
    Q_SCRIPTABLE void NewToolTip();
    Q_SCRIPTABLE void NewStatus(const QString &status);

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

private Q_SLOTS:
    /// The watcher reports an item gone (its signal on the bus).
    void watcherUnregisteredItem(const QString &item);

private:
    void registerWithWatcher();
    /// Registers again after the current back-off, which grows while the
    /// watcher keeps losing the item and is reset once it keeps it.
    void registerAgainSoon();
    /// As registerAgainSoon, under a new bus name: the watcher or its host
    /// lost the item.
    void registerAgainAfterLoss();
    /// Asks the watcher whether it lists the item; registers again when not.
    void checkListed(quint64 attempt);
    /// Registers again when a host is there but has not read the icon since
    /// the registration `attempt`: under a new name, or by its path again
    /// when it was registered by its path.
    void checkRead(quint64 attempt);
    void takeNewServiceName();
    /// Gives up the name the item was published under before the current one.
    void releaseFormerServiceName();
    /// Gives up every well-known name: the item is under its unique name only.
    void releaseServiceNames();
    /// Whether the item is under the connection's unique name only, and so
    /// registers by its object path.
    bool registersByPath() const { return m_serviceName == m_bus.baseService(); }
    /// Reads the watcher's property `name`; `done` gets nothing on an error.
    void readWatcherProperty(const QString &name,
                             std::function<void(const std::optional<QVariant> &)> done);
    bool namesThisItem(const QString &item) const;
    void setRegistered(bool registered);
    void noteIconRequested() const;

    QDBusConnection m_bus;
    QString m_id;
    QString m_themeIconName;
    QString m_title;
    QString m_description;
    QString m_serviceName;
    QString m_formerServiceName;
    SniPixmapList m_pixmaps;
    DBusMenuExporter *m_menuExporter = nullptr;
    QDBusServiceWatcher *m_watcher = nullptr;
    bool m_started = false;
    bool m_registered = false;
    bool m_hasWatcher = false;
    bool m_registering = false;
    mutable bool m_iconRequested = false;
    mutable bool m_readSinceRegistering = false;
    quint64 m_attempt = 0;
    int m_backoffMs = 0;
    bool m_lost = false; // the next registration takes a new name
    QTimer *m_retry = nullptr;
};
