#include "tool/ToolResult.h"

#include "tool/Utf8.h"

QString ToolResult::output() const
{
    return decodeUtf8Strictly(m_utf8).value_or(QString());
}

const ToolError &ToolResult::noError()
{
    static const ToolError none;
    return none;
}
