#include "platform/Resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString applicationResourcesDir()
{
    const QDir binDir(QCoreApplication::applicationDirPath());
    return QDir::cleanPath(binDir.absoluteFilePath(QStringLiteral("../" VYRE_RESOURCES_SUBDIR)));
}

QString applicationProgram(const QString &name)
{
    const QDir binDir(QCoreApplication::applicationDirPath());
    return QDir::cleanPath(
        binDir.absoluteFilePath(QStringLiteral("../" VYRE_PROGRAMS_SUBDIR "/") + name));
}

std::optional<QString> resourceFile(const QString &resourcesDir, const QString &name)
{
    if (resourcesDir.isEmpty() || name.isEmpty())
        return std::nullopt;
    const QFileInfo info(QDir(resourcesDir), name);
    if (!info.isFile())
        return std::nullopt;
    return info.absoluteFilePath();
}
