#include "runner/KeyStatusProbe.h"

#include "core/StrictJson.h"
#include "tool/MokuCommand.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace {

qint64 readCount(const QJsonValue &value)
{
    // QJsonDocument keeps an integer literal that fits in 64 bits exactly and
    // reads any other number as the nearest double; toInteger() then takes
    // only integral values within the 64-bit range.
    return value.isDouble() ? value.toInteger(0) : 0;
}

qint64 presentCount(const QJsonValue &providers)
{
    if (!providers.isArray())
        return 0;
    qint64 present = 0;
    const QJsonArray list = providers.toArray();
    for (const QJsonValue &provider : list) {
        if (!provider.isObject())
            return 0;
        // A missing key gives an undefined value, which differs from true, so that provider is
        // simply not counted.
        if (provider.toObject().value(QLatin1String("capsule_present")) == QJsonValue(true))
            ++present;
    }
    return present;
}

} // namespace

QString keyStatusLine(qint64 usable, qint64 present)
{
    // Tested first, since 0 present would otherwise satisfy the next test and read as usable. With
    // 3 usable of 3 the line is "Key: 3 usable"; with 2 of 3 it is "2/3 usable" and the advice.
    if (present == 0)
        return kKeyStatusNotSynced;
    if (usable >= present)
        return QStringLiteral("Key: %1 usable").arg(usable);
    return QStringLiteral("Key: %1/%2 usable \u2014 re-seal in the VYRE app")
        .arg(usable)
        .arg(present);
}

QString keyStatusFromText(const QString &output)
{
    const qsizetype open = output.indexOf(u'{');
    const qsizetype close = output.lastIndexOf(u'}');
    // A missing closing brace makes close -1, which the second test catches.
    if (open < 0 || close < open)
        return kKeyStatusUnavailable;
    const QByteArray json = output.sliced(open, close - open + 1).toUtf8();
    if (!isStrictJsonText(json))
        return kKeyStatusUnavailable;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return kKeyStatusUnavailable;
    const QJsonObject object = document.object();
    return keyStatusLine(readCount(object.value(QLatin1String("usable_key_count"))),
                         presentCount(object.value(QLatin1String("providers"))));
}

QString keyStatusFromOutput(const ToolResult &result)
{
    if (result.ok())
        return keyStatusFromText(result.output());
    if (result.error().cutOff == ToolCutOff::None)
        return kKeyStatusUnavailable;
    // Ended by the app: the line says why, in the stop line's words.
    return kKeyStatusUnavailable + QStringLiteral(" (") +
           result.error().description.section(u'\n', -1) + u')';
}

QString probeKeyStatus(const ToolPaths &paths)
{
    return keyStatusFromOutput(MokuCommand::runnerStatus().run(paths));
}
