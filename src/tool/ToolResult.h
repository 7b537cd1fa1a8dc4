#pragma once

#include "tool/ToolError.h"

#include <optional>

/// Outcome of one helper-tool run: the whole output text, or a `ToolError`.
class ToolResult
{
public:
    static ToolResult success(QString output) { return ToolResult(std::move(output)); }
    static ToolResult failure(ToolError error) { return ToolResult(std::move(error)); }

    bool ok() const { return m_output.has_value(); }
    /// The output text; empty on failure.
    const QString &output() const { return ok() ? *m_output : emptyText(); }
    /// The failure; meaningful only when !ok().
    const ToolError &error() const { return m_error; }

private:
    explicit ToolResult(QString output) : m_output(std::move(output)) {}
    explicit ToolResult(ToolError error) : m_error(std::move(error)) {}
    static const QString &emptyText()
    {
        static const QString empty;
        return empty;
    }

    std::optional<QString> m_output;
    ToolError m_error;
};
