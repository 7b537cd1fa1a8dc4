/*
 * Turns a fetch request into command-line words and back, and the result of a transfer into a
 * framed answer and back. The readers give nothing when a word pair is incomplete, an option is
 * unknown or a stated length does not match. No state is kept, so the two sides need only agree on
 * the option names and headers below.
 */
#include "updates/ManifestFetch.h"

#include <algorithm>
#include <limits>

namespace ManifestFetch {

namespace {

// Neither header is the start of the other, so an answer matches at most one. Both arrays end in a
// zero byte that sizeof counts, hence the "- 1" where the decoders skip a header.
constexpr char kBodyHeader[] = "vyre-fetch body ";
constexpr char kFailedHeader[] = "vyre-fetch failed\n";

const QString kTimeoutOption = QStringLiteral("--timeout-ms");
const QString kTrustOption = QStringLiteral("--trust");

} // namespace

QStringList arguments(const Request &request)
{
    QStringList out{kTimeoutOption, QString::number(request.timeout.count())};
    if (!request.trustedCertificates.isEmpty())
        out << kTrustOption << request.trustedCertificates;
    // Last, after "--", so no address is ever read as an option.
    out << QStringLiteral("--") << request.url.toString(QUrl::FullyEncoded);
    return out;
}

std::optional<Request> parseArguments(const QStringList &arguments)
{
    Request request;
    for (qsizetype at = 0; at < arguments.size(); at += 2) {
        const QString &name = arguments[at];
        if (at + 1 >= arguments.size())
            return std::nullopt;
        const QString &value = arguments[at + 1];
        if (name == QLatin1String("--")) {
            // The address pair has to be the last one: with four words "--" sits at 2 and 2 + 2 =
            // 4 passes, while a fifth word is refused.
            if (at + 2 != arguments.size())
                return std::nullopt;
            request.url = QUrl(value, QUrl::StrictMode);
            return request;
        }
        if (name == kTimeoutOption) {
            bool ok = false;
            const qint64 ms = value.toLongLong(&ok);
            if (!ok || ms < 1 || ms > std::numeric_limits<int>::max())
                return std::nullopt;
            request.timeout = std::chrono::milliseconds(ms);
        } else if (name == kTrustOption && !value.isEmpty()) {
            request.trustedCertificates = value;
        } else {
            return std::nullopt;
        }
    }
    return std::nullopt; // no address
}

QByteArray encodeBody(const QByteArray &body)
{
    return kBodyHeader + QByteArray::number(body.size()) + '\n' + body;
}

QByteArray encodeFailure(const QString &reason)
{
    return kFailedHeader + reason.toUtf8();
}

std::optional<QString> decodeFailure(const QByteArray &output)
{
    if (!output.startsWith(kFailedHeader))
        return std::nullopt;
    return QString::fromUtf8(output.mid(qsizetype(sizeof kFailedHeader) - 1));
}

std::optional<QByteArray> decodeBody(const QByteArray &output)
{
    if (!output.startsWith(kBodyHeader))
        return std::nullopt;
    const qsizetype numberAt = qsizetype(sizeof kBodyHeader) - 1;
    const qsizetype newline = output.indexOf('\n', numberAt);
    if (newline < 0)
        return std::nullopt;
    const QByteArray number = output.mid(numberAt, newline - numberAt);
    // Digits only: no sign, space or leading zero.
    if (number.isEmpty() || number.size() > 18 || (number.size() > 1 && number[0] == '0') ||
        !std::all_of(number.cbegin(), number.cend(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // Cannot overflow: at most 18 digits are left, and those fit a signed 64-bit integer.
    const qint64 length = number.toLongLong();
    // The rest must be exactly as long as stated, so a cut-off answer is refused. For "vyre-fetch
    // body 5\nhello" the newline is at 17 and 23 - 18 = 5.
    if (output.size() - (newline + 1) != length)
        return std::nullopt;
    return output.mid(newline + 1);
}

} // namespace ManifestFetch
