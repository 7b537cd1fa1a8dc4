#pragma once

#include <QString>
#include <QtGlobal>

/// Why the application itself ended a run of the helper tool (ToolLimits).
enum class ToolCutOff {
    None,
    Deadline,    ///< it ran past its command's deadline
    OutputLimit, ///< it printed more than a run may
};

/// Why one run of the helper tool failed. Callers show `description`.
struct ToolError
{
    QString domain;      ///< "MokuMcpEnv" for our own failures, else the platform's domain
    qint64 code = 0;     ///< 1 when not found, the exit status, or the platform's code
    QString description; ///< the line shown to the user
    /// Set when the application ended the run; `description` then ends with
    /// a line that says why, and `code` is what the run ended with.
    ToolCutOff cutOff = ToolCutOff::None;

    friend bool operator==(const ToolError &, const ToolError &) = default;
};

inline const QString kMokuMcpEnvDomain = QStringLiteral("MokuMcpEnv");
