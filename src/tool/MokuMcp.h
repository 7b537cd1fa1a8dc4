#pragma once

#include "tool/ToolEnvironment.h"
#include "tool/ToolPaths.h"
#include "tool/ToolResult.h"

#include <QStringList>

#include <chrono>
#include <optional>
#include <variant>

/// The failure of a run when the helper tool is not there; it names the
/// places looked in.
ToolError mokuMcpNotFound(const ToolPaths &paths);

/// The helper tool's location: a file named "moku-mcp" in the resources
/// folder (executable or not), else the fallback path when it is executable
/// by this user, else none. Looked up anew on every call.
std::optional<QString> locateMokuMcp(const ToolPaths &paths = ToolPaths::forApplication());

/// Why the helper tool at `location` must not be run: the group or others
/// can change it (the file its symbolic link leads to) or a folder on the way
/// to it or to `location` (folders with the sticky bit excepted, like /tmp).
std::optional<ToolError> mokuMcpUnsafe(const QString &location);

/// The helper tool that a run starts: where locateMokuMcp() finds it, unless
/// mokuMcpUnsafe() refuses it; otherwise the failure the run gives.
std::variant<QString, ToolError> mokuMcpToRun(const ToolPaths &paths = ToolPaths::forApplication());

/// Runs the helper tool once and blocks until it has exited. Gives its whole
/// output (stdout and stderr merged in write order, decoded as UTF-8, not
/// trimmed; not valid UTF-8 reads as empty) when it exits with status 0,
/// otherwise a `ToolError`; a tool that mokuMcpUnsafe() refuses is not run.
/// A run still going after `deadline` (when above zero), or whose output
/// passes `paths.limits.outputBytes` (when 0 or more), is ended with all it
/// started and fails with a line that says so (ToolError::cutOff).
/// Never call it on the main thread: use `runToolInBackground`
/// (core/BackgroundJobs.h).
ToolResult runMokuMcp(const QStringList &arguments, const ToolEnvironment &extraEnvironment = {},
                      const ToolPaths &paths = ToolPaths::forApplication(),
                      std::chrono::milliseconds deadline = std::chrono::milliseconds::zero());

/// The line a run ended by the application ends with: "moku-mcp stopped: no
/// result after 120 s", "moku-mcp stopped: output over 16 MiB".
QString toolDeadlineText(std::chrono::milliseconds deadline);
QString toolOutputLimitText(qsizetype bytes);

/// Decodes tool output strictly: bytes that are not valid UTF-8 give the
/// empty text; a leading byte-order mark is kept as a character.
QString decodeToolOutput(const QByteArray &bytes);
