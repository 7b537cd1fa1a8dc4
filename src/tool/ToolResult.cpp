#include "tool/ToolResult.h"

#include "core/Utf8.h"

QString ToolResult::output() const
{
    return decodeUtf8Strictly(m_utf8).value_or(QString());
}

const ToolError &ToolResult::noError()
{
    static const ToolError none;
    return none;
}
