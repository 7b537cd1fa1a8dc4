#include "updates/DownloadUrl.h"

std::optional<QUrl> parseDownloadUrl(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.scheme() != QLatin1String("https") ||
        url.host().isEmpty())
        return std::nullopt;
    if (url.toString(QUrl::FullyEncoded) != text)
        return std::nullopt;
    return url;
}
