#pragma once

#include <QString>

#include <optional>

/// The application's resources folder: share/vyre-runner next to the bin/
/// folder that holds the executable, in the build tree and when installed.
QString applicationResourcesDir();

/// The path of the application's own program `name` (a helper it runs, not
/// a user command): libexec/vyre-runner next to the bin/ folder that holds
/// the executable, in the build tree and when installed.
QString applicationProgram(const QString &name);

/// The file `name` (with its extension, if any) directly in `resourcesDir`,
/// when a regular file of exactly that name exists there.
std::optional<QString> resourceFile(const QString &resourcesDir, const QString &name);
