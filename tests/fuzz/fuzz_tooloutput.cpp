// Any bytes as tool output: the UTF-8 check agrees with Qt's strict
// decoder, and decoding gives either the exact text back or nothing.
#include "tool/MokuMcp.h"

#include <QStringDecoder>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QStringDecoder reference(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom |
                                                       QStringDecoder::Flag::Stateless);
    const QString expected = reference.decode(bytes);
    if (bytes.isValidUtf8() == reference.hasError())
        __builtin_trap();
    const QString text = decodeToolOutput(bytes);
    if (reference.hasError() ? !text.isEmpty() : (text != expected || text.toUtf8() != bytes))
        __builtin_trap();
    return 0;
}
