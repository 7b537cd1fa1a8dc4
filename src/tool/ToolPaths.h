#pragma once

#include <QString>

/// Where the helper tool is looked for: the application's own resources
/// folder first, then a fixed fallback path. The standard values come from
/// the running executable; tests point both at their own fixtures.
struct ToolPaths
{
    QString resourcesDir;
    QString fallbackPath = QStringLiteral("/usr/local/bin/moku-mcp");

    /// The application's resources folder and the standard fallback path.
    static ToolPaths forApplication();
};
