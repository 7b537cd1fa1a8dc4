#pragma once

#include <QString>
#include <QtGlobal>

/// Why one run of the helper tool failed. Callers show `description`.
struct ToolError
{
    QString domain;      ///< "MokuMcpEnv" for our own failures, else the platform's domain
    qint64 code = 0;     ///< 1 when not found, the exit status, or the platform's code
    QString description; ///< the line shown to the user

    friend bool operator==(const ToolError &, const ToolError &) = default;
};

inline const QString kMokuMcpEnvDomain = QStringLiteral("MokuMcpEnv");
