// Any bytes as tool output: strict decoding never crashes and gives either
// the exact text or nothing.
#include "tool/MokuMcp.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = decodeToolOutput(bytes);
    if (!text.isEmpty() && text.toUtf8() != bytes)
        __builtin_trap();
    return 0;
}
