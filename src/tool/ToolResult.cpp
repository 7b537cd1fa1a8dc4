#include "tool/ToolResult.h"

#include "core/Utf8.h"

QString ToolResult::output() const
{
    return decodeUtf8Strictly(m_utf8).value_or(QString());
}

QString ToolResult::takeOutput(QStringView prefix) &&
{
    // The bytes were checked when the result was made.
    return decodeValidUtf8Consuming(std::move(m_utf8), prefix);
}

const ToolError &ToolResult::noError()
{
    static const ToolError none;
    return none;
}
