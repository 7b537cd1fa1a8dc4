/*
 * Converts the tray's structs to and from D-Bus messages and renders icons into the pixel format
 * those messages carry. Each pair of stream operators writes and reads the same fields in the same
 * order, and that order fixes the D-Bus signature, so the two must change together.
 * registerDBusTrayTypes makes the operators known to QtDBus and has to run before the types travel
 * in calls, properties or signals. sniPixmaps fills the SniPixmap values that the first pair
 * sends.
 */
#include "platform/linux/tray/DBusTrayTypes.h"

#include <QDBusMetaType>
#include <QIcon>
#include <QImage>
#include <QtEndian>

// Signature (iiay): the pixels go out as one byte array, so QtDBus does not swap them and they
// must already be in network order.
QDBusArgument &operator<<(QDBusArgument &arg, const SniPixmap &v)
{
    arg.beginStructure();
    arg << v.width << v.height << v.argb;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, SniPixmap &v)
{
    arg.beginStructure();
    arg >> v.width >> v.height >> v.argb;
    arg.endStructure();
    return arg;
}

// Signature (sa(iiay)ss); the pixmap list is marshalled through the SniPixmap operator.
QDBusArgument &operator<<(QDBusArgument &arg, const SniToolTip &v)
{
    arg.beginStructure();
    arg << v.iconName << v.pixmaps << v.title << v.description;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, SniToolTip &v)
{
    arg.beginStructure();
    arg >> v.iconName >> v.pixmaps >> v.title >> v.description;
    arg.endStructure();
    return arg;
}

// (ia{sv}av): the children travel as variants, each holding an item.
QDBusArgument &operator<<(QDBusArgument &arg, const DBusMenuItem &v)
{
    arg.beginStructure();
    arg << v.id << v.properties;
    // The element type is given up front so that an entry without children still sends a typed,
    // empty array.
    arg.beginArray(qMetaTypeId<QDBusVariant>());
    // Wrapping a child in a variant leads back into this operator when it is marshalled, so
    // submenus nest to any depth while the signature stays finite.
    for (const DBusMenuItem &child : v.children)
        arg << QDBusVariant(QVariant::fromValue(child));
    arg.endArray();
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, DBusMenuItem &v)
{
    arg.beginStructure();
    arg >> v.id >> v.properties;
    // The loop below appends, so children left in a reused item would otherwise remain.
    v.children.clear();
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        const QVariant value = child.variant();
        // A structure inside a variant that came over the bus is still an undecoded QDBusArgument,
        // and the cast runs this operator again for the child. A variant that already holds a
        // DBusMenuItem is taken as it is.
        if (value.canConvert<QDBusArgument>())
            v.children << qdbus_cast<DBusMenuItem>(value.value<QDBusArgument>());
        else
            v.children << value.value<DBusMenuItem>();
    }
    arg.endArray();
    arg.endStructure();
    return arg;
}

QDBusArgument &operator<<(QDBusArgument &arg, const DBusMenuItemProperties &v)
{
    arg.beginStructure();
    arg << v.id << v.properties;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, DBusMenuItemProperties &v)
{
    arg.beginStructure();
    arg >> v.id >> v.properties;
    arg.endStructure();
    return arg;
}

QDBusArgument &operator<<(QDBusArgument &arg, const DBusMenuItemKeys &v)
{
    arg.beginStructure();
    arg << v.id << v.names;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, DBusMenuItemKeys &v)
{
    arg.beginStructure();
    arg >> v.id >> v.names;
    arg.endStructure();
    return arg;
}

// Signature (isvu).
QDBusArgument &operator<<(QDBusArgument &arg, const DBusMenuEvent &v)
{
    arg.beginStructure();
    arg << v.id << v.eventId << v.data << v.timestamp;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, DBusMenuEvent &v)
{
    arg.beginStructure();
    arg >> v.id >> v.eventId >> v.data >> v.timestamp;
    arg.endStructure();
    return arg;
}

void registerDBusTrayTypes()
{
    // The initialiser of a local static runs once, so later calls skip the registrations.
    static const bool done = [] {
        qDBusRegisterMetaType<SniPixmap>();
        qDBusRegisterMetaType<SniPixmapList>();
        qDBusRegisterMetaType<SniToolTip>();
        qDBusRegisterMetaType<DBusMenuItem>();
        qDBusRegisterMetaType<DBusMenuItemProperties>();
        qDBusRegisterMetaType<DBusMenuItemPropertiesList>();
        qDBusRegisterMetaType<DBusMenuItemKeys>();
        qDBusRegisterMetaType<DBusMenuItemKeysList>();
        qDBusRegisterMetaType<DBusMenuEvent>();
        qDBusRegisterMetaType<DBusMenuEventList>();
        // Signals and slots name the lists by their aliases.
        qRegisterMetaType<SniPixmapList>("SniPixmapList");
        qRegisterMetaType<DBusMenuItemPropertiesList>("DBusMenuItemPropertiesList");
        qRegisterMetaType<DBusMenuItemKeysList>("DBusMenuItemKeysList");
        qRegisterMetaType<DBusMenuEventList>("DBusMenuEventList");
        return true;
    }();
    Q_UNUSED(done);
}

SniPixmapList sniPixmaps(const QIcon &icon, const QList<int> &sides)
{
    SniPixmapList list;
    for (const int side : sides) {
        // QIcon may return a pixmap smaller than asked for, so the image is scaled to exactly side
        // by side, stretching one that is not square. The ratio of 1.0 keeps the size in plain
        // pixels.
        QImage image = icon.pixmap(QSize(side, side), 1.0)
                           .toImage()
                           .scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                           .convertToFormat(QImage::Format_ARGB32);
        // An icon with nothing to draw yields no entry, so the list can be shorter than `sides`,
        // or empty.
        if (image.isNull())
            continue;
        SniPixmap pm;
        pm.width = image.width();
        pm.height = image.height();
        // Four bytes per pixel without row padding: a side of 22 takes 22 * 22 * 4 = 1936 bytes.
        pm.argb.resize(qsizetype(image.width()) * image.height() * 4);
        auto *out = reinterpret_cast<quint32 *>(pm.argb.data());
        for (int y = 0; y < image.height(); ++y) {
            const auto *line = reinterpret_cast<const quint32 *>(image.constScanLine(y));
            // Swapped per pixel so the bytes run A, R, G, B on any host: 0x80FF0000 is stored as
            // 80 FF 00 00.
            for (int x = 0; x < image.width(); ++x)
                *out++ = qToBigEndian(line[x]);
        }
        list << pm;
    }
    return list;
}
