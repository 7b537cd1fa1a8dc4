// Any runner-status output: the key-status line never crashes, always has one
// of the four shapes, and whatever the strict recogniser passes, Qt parses.
#include "core/StrictJson.h"
#include "runner/KeyStatusProbe.h"
#include "tool/MokuMcp.h"

#include <QJsonDocument>
#include <QRegularExpression>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    // Outputs as the runner hands them over (strictly decoded), and as raw
    // text with replacement characters, so broken UTF-8 reaches the probe too.
    for (const QString &output : {decodeToolOutput(bytes), QString::fromUtf8(bytes)}) {
        const QString line = keyStatusFromText(output);
        static const QRegularExpression shape(
            QStringLiteral("^Key: (status unavailable|not synced yet|-?\\d+ usable|-?\\d+/\\d+ "
                           "usable \u2014 re-seal in the VYRE app)$"));
        if (!shape.match(line).hasMatch())
            __builtin_trap();
        if (keyStatusFromOutput(ToolResult::success(output)) != line)
            __builtin_trap();
    }

    // Qt's parser must read every object or array the recogniser passes,
    // except for numbers beyond the range of a double. The recogniser is
    // only ever given text the probe encoded as UTF-8 itself.
    const QByteArray json = decodeToolOutput(bytes).toUtf8();
    if (isStrictJsonText(json) && (json.startsWith('{') || json.startsWith('['))) {
        QJsonParseError error;
        QJsonDocument::fromJson(json, &error);
        if (error.error != QJsonParseError::NoError &&
            error.error != QJsonParseError::IllegalNumber)
            __builtin_trap();
    }
    return 0;
}
