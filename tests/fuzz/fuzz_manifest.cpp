// Any bytes as a fetched manifest body, and as a build number or download
// URL text: nothing crashes, a build number reads exactly as the standard
// library reads the same digits, and an offer is only ever an https URL with
// a host: the published text as the strict parser reads it, in a form that
// reads back as itself.
#include "updates/BuildNumber.h"
#include "updates/DownloadUrl.h"
#include "updates/UpdateChecker.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// The same rule written with std::from_chars, which reads an optional '-'
// and ASCII digits.
std::optional<qint64> referenceBuildNumber(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() > 0x7f)
            return std::nullopt;
    std::string ascii = text.toStdString();
    if (!ascii.empty() && ascii.front() == '+') {
        if (ascii.size() < 2 || ascii[1] == '-')
            return std::nullopt;
        ascii.erase(0, 1);
    }
    qint64 value = 0;
    const auto [end, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    if (error != std::errc() || end != ascii.data() + ascii.size())
        return std::nullopt;
    return value;
}

void checkOffer(const std::optional<QUrl> &url, const QString &text)
{
    if (!url)
        return;
    check(url->isValid() && url->scheme() == QLatin1String("https") && !url->host().isEmpty());
    const QString opened = url->toString(QUrl::FullyEncoded);
    check(opened == QUrl(text, QUrl::StrictMode).toString(QUrl::FullyEncoded));
    check(parseDownloadUrl(opened) == url);
}

void checkJudgement(const QByteArray &body, qint64 current)
{
    const UpdateChecker::Outcome outcome = UpdateChecker::judge(body, current);
    const auto manifest = UpdateChecker::Manifest::decode(body);
    if (!manifest) {
        check(!outcome.available &&
              outcome.statusText == QStringLiteral("couldn't check (offline?)"));
        return;
    }
    const qint64 remote = parseBuildNumber(manifest->build).value_or(0);
    if (outcome.available) {
        check(remote > current);
        check(outcome.available->build == manifest->build);
        checkOffer(outcome.available->url, manifest->url);
        check(outcome.statusText ==
              QStringLiteral("update available \u2014 build ") + manifest->build);
    } else {
        check(outcome.statusText ==
              (remote == 0 ? QStringLiteral("manifest unreadable") : QStringLiteral("up to date")));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    const QString text = QString::fromUtf8(bytes);
    check(parseBuildNumber(text) == referenceBuildNumber(text));
    checkOffer(parseDownloadUrl(text), text);

    checkJudgement(bytes, 0);
    checkJudgement(bytes, -1);
    checkJudgement(bytes, std::numeric_limits<qint64>::max());
    if (const auto manifest = UpdateChecker::Manifest::decode(bytes)) {
        if (const auto remote = parseBuildNumber(manifest->build)) {
            checkJudgement(bytes, *remote);
            checkJudgement(bytes, *remote - (*remote > std::numeric_limits<qint64>::min()));
        }
    }
    return 0;
}
