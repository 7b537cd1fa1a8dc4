#pragma once

#include <QString>
#include <QStringList>

class QTemporaryDir;

/// Helpers shared by the tests: fixture tools written at test time.
namespace fixtures {

/// Writes an executable shell script `name` into `dir` with `body` after
/// the "#!/bin/sh" line and returns its path.
QString writeScript(const QString &dir, const QString &name, const QString &body,
                    bool executable = true);

/// Path of the stand-in helper tool built with the project.
QString standInTool();

/// A recording fixture tool named moku-mcp in `dir`: appends one line per
/// run to `dir`/runs.log (arguments joined by '|', then the two pairing
/// variables), then behaves as `body` says (shell, may read "$1").
QString writeRecordingTool(const QString &dir, const QString &body);

/// The recorded runs of a recording tool, one entry per run.
QStringList recordedRuns(const QString &dir);

/// Turns the app's update check off in the settings under the config folder
/// `configHome` (as XDG_CONFIG_HOME names it): a test run that starts the
/// app never asks the real update host.
void turnOffUpdateChecks(const QString &configHome);

} // namespace fixtures
