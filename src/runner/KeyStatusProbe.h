#pragma once

#include "tool/ToolPaths.h"
#include "tool/ToolResult.h"

#include <QString>
#include <QtGlobal>

#include <optional>

/// The key-status line before the first probe has answered.
inline const QString kKeyStatusChecking = QStringLiteral("Key: checking\u2026");
/// The key-status line when the tool failed or said nothing readable.
inline const QString kKeyStatusUnavailable = QStringLiteral("Key: status unavailable");
/// The key-status line when no provider holds a key capsule.
inline const QString kKeyStatusNotSynced = QStringLiteral("Key: not synced yet");

/// Runs "moku-mcp runner-status" and condenses its answer into the one-line
/// key status. Blocks while the tool runs: background jobs only. Never fails;
/// every failure reads "Key: status unavailable".
QString probeKeyStatus(const ToolPaths &paths = ToolPaths::forApplication());

/// The key-status line for one run of "runner-status": "Key: status
/// unavailable" for a failed run (followed by why in parentheses when the
/// app ended the run: "Key: status unavailable (moku-mcp stopped: no result
/// after 30 s)"), else `keyStatusFromText` of its output.
QString keyStatusFromOutput(const ToolResult &result);

/// The key-status line for the output text of a successful "runner-status".
/// The JSON object is the text from the first "{" through the last "}"; it
/// must be strict JSON (RFC 8259) and an object, else the line is "Key:
/// status unavailable" (also when no "}" follows the first "{").
///
/// Read from the object: `usable_key_count` (U) as a signed 64-bit integer,
/// 0 unless it is a JSON number with an integral value in range. An integer
/// literal that fits in 64 bits is taken exactly; any other number is taken
/// as its nearest double, which must be integral and within [-2^63, 2^63)
/// (so 2.0 reads as 2, 2.5 and 9223372036854775808 as 0, and
/// -9223372036854775809 rounds to -9223372036854775808). JSON true and false
/// are not numbers. `providers`: the present count P is the number of its
/// objects whose `capsule_present` is JSON true (a number 1 or the text
/// "true" does not count); P is 0 when `providers` is missing, is not an
/// array, or holds any element that is not an object.
QString keyStatusFromText(const QString &output);

/// The line for usable count U and present count P.
QString keyStatusLine(qint64 usable, qint64 present);
