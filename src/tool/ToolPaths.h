#pragma once

#include "tool/ToolLimits.h"

#include <QString>

#include <utility>

/// Where the helper tool is looked for: the application's own resources
/// folder first, then a fixed fallback path; and the limits its runs keep.
/// The standard values come from the running executable; tests point both
/// paths at their own fixtures (and may shorten the limits).
struct ToolPaths
{
    ToolPaths() = default;
    ToolPaths(QString resources, QString fallback = QStringLiteral("/usr/local/bin/moku-mcp"))
        : resourcesDir(std::move(resources)), fallbackPath(std::move(fallback))
    {
    }

    QString resourcesDir;
    QString fallbackPath = QStringLiteral("/usr/local/bin/moku-mcp");
    ToolLimits limits;

    /// The application's resources folder and the standard fallback path.
    static ToolPaths forApplication();
};
