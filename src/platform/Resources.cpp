/*
 * Builds paths relative to the running executable, so the tree can be moved as a whole. The
 * QCoreApplication object must exist before the layout is asked for; only resourceFile() looks at
 * the disk.
 */
#include "platform/Resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

// The folder that holds bin/, libexec/ and share/.
QString layoutRoot()
{
    const QString dir = QCoreApplication::applicationDirPath();
    // /usr/libexec/vyre-runner goes up two levels and /usr/bin one; both give /usr.
    const bool inPrograms = dir.endsWith(QStringLiteral("/" VYRE_PROGRAMS_SUBDIR));
    return QDir::cleanPath(dir + (inPrograms ? QStringLiteral("/../..") : QStringLiteral("/..")));
}

} // namespace

QString applicationResourcesDir()
{
    return layoutRoot() + QStringLiteral("/" VYRE_RESOURCES_SUBDIR);
}

QString applicationProgram(const QString &name)
{
    return layoutRoot() + QStringLiteral("/" VYRE_PROGRAMS_SUBDIR "/") + name;
}

QString applicationLauncher()
{
    return layoutRoot() + QStringLiteral("/bin/vyre-runner");
}

std::optional<QString> resourceFile(const QString &resourcesDir, const QString &name)
{
    // An empty folder name would make QDir search the current directory.
    if (resourcesDir.isEmpty() || name.isEmpty())
        return std::nullopt;
    const QFileInfo info(QDir(resourcesDir), name);
    if (!info.isFile())
        return std::nullopt;
    return info.absoluteFilePath();
}
