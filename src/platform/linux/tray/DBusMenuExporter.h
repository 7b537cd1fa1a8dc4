#pragma once

#include "platform/linux/tray/DBusTrayTypes.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QPointer>

class QAction;
class QMenu;

/// Publishes a QMenu over the com.canonical.dbusmenu interface, so that a
/// tray host draws it as its own menu. Every action of the menu is mirrored as
/// it is: its text, whether it is enabled, visible, a separator, checkable and
/// checked. Changes are announced as they happen; a host opening the menu
/// first lets the menu update itself (QMenu::aboutToShow), and a click on an
/// entry triggers the action.
class DBusMenuExporter : public QObject
{
    Q_OBJECT
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    DBusMenuExporter(QMenu *menu, QObject *parent = nullptr);
    ~DBusMenuExporter() override;

    /// Publishes the menu at `path` on `bus`; false when the path is taken.
    bool publish(QDBusConnection bus, const QString &path);

    uint version() const { return 3; }
    QString textDirection() const;
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

    // The menu's methods on the bus (through its adaptor).
    uint GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames,
                   DBusMenuItem &layout);
    DBusMenuItemPropertiesList GetGroupProperties(const QList<int> &ids,
                                                  const QStringList &propertyNames);
    QDBusVariant GetProperty(int id, const QString &name);
    void Event(int id, const QString &eventId, const QDBusVariant &data, uint timestamp);
    QList<int> EventGroup(const DBusMenuEventList &events);
    bool AboutToShow(int id);
    QList<int> AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors);

Q_SIGNALS:
    void ItemsPropertiesUpdated(const DBusMenuItemPropertiesList &updatedProps,
                                const DBusMenuItemKeysList &removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int idOf(QAction *action);
    QAction *actionOf(int id) const;
    QVariantMap propertiesOf(QAction *action, const QStringList &names = {}) const;
    DBusMenuItem rootItem(const QStringList &names);
    void layoutChanged();
    void actionChanged(QAction *action);
    void flushChanges();

    QPointer<QMenu> m_menu;
    QHash<QAction *, int> m_ids;
    QHash<int, QAction *> m_actions;
    QHash<int, QVariantMap> m_sent; // the properties hosts have seen, by id
    int m_nextId = 1;
    uint m_revision = 1;
    bool m_layoutPending = false;
    bool m_flushQueued = false;
    QList<int> m_changed;
};
