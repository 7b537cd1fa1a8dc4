#include "tool/ToolResult.h"

#include <QStringDecoder>

QString ToolResult::output() const
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
    return decoder.decode(m_utf8);
}

const ToolError &ToolResult::noError()
{
    static const ToolError none;
    return none;
}
