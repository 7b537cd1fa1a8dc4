#pragma once

#include "tool/ToolEnvironment.h"
#include "tool/ToolPaths.h"
#include "tool/ToolResult.h"

#include <QStringList>

#include <chrono>
#include <optional>

/// One command the application issues to the helper tool: the argument list
/// and the extra environment. This is the only place that builds them.
struct MokuCommand
{
    QStringList arguments;
    ToolEnvironment environment;
    /// Which of the limits' deadlines the run keeps.
    std::chrono::milliseconds ToolLimits::*deadline = &ToolLimits::probe;

    /// "status": the pairing status, shown untrimmed.
    static MokuCommand status();
    /// "activate" TOKEN, with MOKU_DEVICE_ID and MOKU_TRANSACTION_ID set.
    /// The token travels only in the argument list.
    static MokuCommand activate(const QString &token, const QString &device, const QString &txn);
    /// "register" TARGET_ID.
    static MokuCommand registerTarget(const QString &targetId);
    /// "runner-status": one JSON object with the key counts.
    static MokuCommand runnerStatus();
    /// "configure-watch" "--dir" PATH, plus "--bookmark" B64 when a bookmark exists.
    static MokuCommand configureWatch(const QString &absoluteDir,
                                      const std::optional<QString> &bookmarkBase64 = std::nullopt);

    /// Runs this command (blocking; background jobs only), within its
    /// deadline and the output limit of `paths.limits`.
    ToolResult run(const ToolPaths &paths) const;

    friend bool operator==(const MokuCommand &, const MokuCommand &) = default;
};

inline const QString kMokuDeviceIdVar = QStringLiteral("MOKU_DEVICE_ID");
inline const QString kMokuTransactionIdVar = QStringLiteral("MOKU_TRANSACTION_ID");
