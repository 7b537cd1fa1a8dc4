#pragma once

#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QString>

/// One entry of the change list that systemd's EnableUnitFiles and
/// DisableUnitFiles return (D-Bus signature "(sss)"): what was done
/// ("symlink", "unlink"), to which file, and where the link points.
struct SystemdUnitFileChange
{
    QString type;
    QString file;
    QString destination;
};
using SystemdUnitFileChanges = QList<SystemdUnitFileChange>;

inline QDBusArgument &operator<<(QDBusArgument &argument, const SystemdUnitFileChange &change)
{
    argument.beginStructure();
    argument << change.type << change.file << change.destination;
    argument.endStructure();
    return argument;
}

inline const QDBusArgument &operator>>(const QDBusArgument &argument, SystemdUnitFileChange &change)
{
    argument.beginStructure();
    argument >> change.type >> change.file >> change.destination;
    argument.endStructure();
    return argument;
}

Q_DECLARE_METATYPE(SystemdUnitFileChange)
