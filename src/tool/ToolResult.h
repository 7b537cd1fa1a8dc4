#pragma once

#include "tool/ToolError.h"

#include <QByteArray>
#include <QString>

#include <optional>

/// Outcome of one helper-tool run: the whole output text, or a `ToolError`.
/// The text is kept as the tool's own validated UTF-8 bytes and turned into a
/// QString only when a caller asks for it, so a large output is not held twice.
class ToolResult
{
public:
    /// A success whose text is `utf8`, which must be valid UTF-8.
    static ToolResult successUtf8(QByteArray utf8) { return ToolResult(std::move(utf8)); }
    static ToolResult success(const QString &output) { return ToolResult(output.toUtf8()); }
    static ToolResult failure(ToolError error) { return ToolResult(std::move(error)); }

    bool ok() const { return !m_error.has_value(); }
    /// The output text, untrimmed (a leading byte-order mark stays a character);
    /// empty on failure.
    QString output() const;
    /// The output text after `prefix`, taking the bytes over (the result is
    /// left empty): the least memory at the peak for a large output.
    QString takeOutput(QStringView prefix = {}) &&;
    /// The same text as UTF-8 bytes; empty on failure.
    const QByteArray &outputUtf8() const { return m_utf8; }
    /// The failure; meaningful only when !ok().
    const ToolError &error() const { return m_error ? *m_error : noError(); }

private:
    explicit ToolResult(QByteArray utf8) : m_utf8(std::move(utf8)) {}
    explicit ToolResult(ToolError error) : m_error(std::move(error)) {}
    static const ToolError &noError();

    QByteArray m_utf8;
    std::optional<ToolError> m_error;
};
