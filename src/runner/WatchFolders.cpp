/*
 * Finds or creates the folder the runner watches and tells the helper tool about it. Both iCloud
 * variants look up the missions folder and pass it to configureWatchFolder, which creates it
 * before running the tool; they differ only in what a missing container means. An empty result
 * means there is no failure to report, except from iCloudMissionsFolder, where it means there is
 * no folder.
 */
#include "runner/WatchFolders.h"

#include "tool/MokuCommand.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

std::optional<QString> iCloudMissionsFolder(const QString &homeDir)
{
    const QString documents = QDir(homeDir).absoluteFilePath(kICloudDocumentsPath);
    if (!QFileInfo(documents).isDir())
        return std::nullopt;
    return QDir::cleanPath(documents + u'/' + kICloudMissionsName);
}

std::optional<QString> createFolder(const QString &folder)
{
    // encodeName gives the bytes Qt itself uses for file names, so both libraries address the same
    // folder.
    const std::filesystem::path path(QFile::encodeName(folder).toStdString());
    std::error_code error;
    // The return value is false for a folder that already exists, so success is judged by error
    // alone. When the is_directory check itself fails, its own code is kept.
    std::filesystem::create_directories(path, error);
    // create_directories reports no error when the last part already exists
    // as something other than a folder; that is a failure all the same.
    if (!error && !std::filesystem::is_directory(path, error) && !error)
        error = std::make_error_code(std::errc::not_a_directory);
    if (!error)
        return std::nullopt;
    return QStringLiteral("The folder \u201c%1\u201d couldn't be created: %2.")
        .arg(QDir::toNativeSeparators(folder), QString::fromLocal8Bit(error.message()));
}

std::optional<QString> configureWatchFolder(const QString &folder,
                                            const std::optional<QString> &bookmarkBase64,
                                            const ToolPaths &tools)
{
    if (auto failure = createFolder(folder))
        return failure;
    const ToolResult result = MokuCommand::configureWatch(folder, bookmarkBase64).run(tools);
    if (!result.ok())
        return result.error().description;
    return std::nullopt;
}

std::optional<QString> configureICloudWatch(const QString &homeDir, const ToolPaths &tools)
{
    const std::optional<QString> folder = iCloudMissionsFolder(homeDir);
    if (!folder)
        return std::nullopt;
    return configureWatchFolder(*folder, std::nullopt, tools);
}

std::optional<QString> configureICloudLane(const QString &homeDir, const ToolPaths &tools)
{
    const std::optional<QString> folder = iCloudMissionsFolder(homeDir);
    if (!folder)
        return kICloudUnavailable;
    return configureWatchFolder(*folder, std::nullopt, tools);
}
