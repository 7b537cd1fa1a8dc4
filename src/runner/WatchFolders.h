#pragma once

#include "tool/ToolPaths.h"

#include <QString>

#include <optional>

/// The iCloud container's Documents folder, relative to the home directory.
inline const QString kICloudDocumentsPath =
    QStringLiteral("Library/Mobile Documents/iCloud~net~tenvoro~vyrep0/Documents");
/// The missions folder's name inside that Documents folder.
inline const QString kICloudMissionsName = QStringLiteral("VYREMissions");
/// Why the iCloud lane cannot be used.
inline const QString kICloudUnavailable =
    QStringLiteral("iCloud isn't available \u2014 choose a folder instead.");

/// The iCloud missions folder's absolute path under `homeDir`: present only
/// when the container's Documents folder exists and is a directory (the
/// missions folder itself need not exist). Creates nothing.
std::optional<QString> iCloudMissionsFolder(const QString &homeDir);

/// Creates `folder` with its intermediate folders (an existing folder is
/// fine). Gives a description of the failure, or nothing on success.
std::optional<QString> createFolder(const QString &folder);

/// Creates `folder` and hands it to the helper tool with "configure-watch"
/// (plus the bookmark when there is one). Blocks: background jobs only.
/// Gives the description of the first failure, or nothing on success.
std::optional<QString> configureWatchFolder(const QString &folder,
                                            const std::optional<QString> &bookmarkBase64,
                                            const ToolPaths &tools);

/// The default watch set-up before the agent starts: configures the iCloud
/// missions folder when there is one and does nothing otherwise. Blocks.
std::optional<QString> configureICloudWatch(const QString &homeDir, const ToolPaths &tools);

/// The iCloud lane: like `configureICloudWatch`, but a missing iCloud
/// container is a failure ("iCloud isn't available — choose a folder
/// instead."). Blocks.
std::optional<QString> configureICloudLane(const QString &homeDir, const ToolPaths &tools);
