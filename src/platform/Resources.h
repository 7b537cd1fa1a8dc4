#pragma once

#include <QString>

#include <optional>

// The layout, in the build tree and when installed: the program users
// start in bin/, the app's own programs (the application itself and the
// helpers it runs) in libexec/vyre-runner/, the resources in
// share/vyre-runner/, all three under one folder. The functions below find
// them from the running executable, whichever of the two folders it is in.

/// The application's resources folder, share/vyre-runner.
QString applicationResourcesDir();

/// The path of the application's own program `name` (not a user command),
/// in libexec/vyre-runner.
QString applicationProgram(const QString &name);

/// The program users start, bin/vyre-runner: what a start at login runs.
QString applicationLauncher();

/// The file `name` (with its extension, if any) directly in `resourcesDir`,
/// when a regular file of exactly that name exists there.
std::optional<QString> resourceFile(const QString &resourcesDir, const QString &name);
