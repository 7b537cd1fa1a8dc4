#pragma once

// Wire types of the StatusNotifierItem and com.canonical.dbusmenu interfaces.

#include <QByteArray>
#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

class QIcon;

/// One icon image: width, height and ARGB32 pixels in network byte order.
struct SniPixmap
{
    int width = 0;
    int height = 0;
    QByteArray argb;
};
using SniPixmapList = QList<SniPixmap>;

struct SniToolTip
{
    QString iconName;
    SniPixmapList pixmaps;
    QString title;
    QString description;
};

/// A menu entry with its properties and, for a submenu, its entries.
struct DBusMenuItem
{
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuItem> children;
};

struct DBusMenuItemProperties
{
    int id = 0;
    QVariantMap properties;
};
using DBusMenuItemPropertiesList = QList<DBusMenuItemProperties>;

struct DBusMenuItemKeys
{
    int id = 0;
    QStringList names;
};
using DBusMenuItemKeysList = QList<DBusMenuItemKeys>;

struct DBusMenuEvent
{
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using DBusMenuEventList = QList<DBusMenuEvent>;

Q_DECLARE_METATYPE(SniPixmap)
Q_DECLARE_METATYPE(SniToolTip)
Q_DECLARE_METATYPE(DBusMenuItem)
Q_DECLARE_METATYPE(DBusMenuItemProperties)
Q_DECLARE_METATYPE(DBusMenuItemKeys)
Q_DECLARE_METATYPE(DBusMenuEvent)

QDBusArgument &operator<<(QDBusArgument &arg, const SniPixmap &v);
const QDBusArgument &operator>>(const QDBusArgument &arg, SniPixmap &v);
QDBusArgument &operator<<(QDBusArgument &arg, const SniToolTip &v);
const QDBusArgument &operator>>(const QDBusArgument &arg, SniToolTip &v);
QDBusArgument &operator<<(QDBusArgument &arg, const DBusMenuItem &v);
const QDBusArgument &operator>>(const QDBusArgument &arg, DBusMenuItem &v);
QDBusArgument &operator<<(QDBusArgument &arg, const DBusMenuItemProperties &v);
const QDBusArgument &operator>>(const QDBusArgument &arg, DBusMenuItemProperties &v);
QDBusArgument &operator<<(QDBusArgument &arg, const DBusMenuItemKeys &v);
const QDBusArgument &operator>>(const QDBusArgument &arg, DBusMenuItemKeys &v);
QDBusArgument &operator<<(QDBusArgument &arg, const DBusMenuEvent &v);
const QDBusArgument &operator>>(const QDBusArgument &arg, DBusMenuEvent &v);

/// Registers the types above with QtDBus; safe to call more than once.
void registerDBusTrayTypes();

/// `icon` at each of `sides` pixels, in the wire format (ARGB32, big-endian).
SniPixmapList sniPixmaps(const QIcon &icon, const QList<int> &sides);
