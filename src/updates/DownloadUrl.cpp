#include "updates/DownloadUrl.h"

std::optional<QUrl> parseDownloadUrl(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.scheme() != QLatin1String("https") ||
        url.host().isEmpty())
        return std::nullopt;
    // What is opened is what the parser read, written out anew; reading that
    // back must give the same URL, or the text was not one it can hand on.
    const QUrl normalised = QUrl::fromEncoded(url.toEncoded(), QUrl::StrictMode);
    if (!normalised.isValid() || normalised != url)
        return std::nullopt;
    return normalised;
}
