/*
 * Builds the manifest's https address by checking the host text first, then splitting it into name
 * and port for QUrl.
 */
#include "updates/ManifestAddress.h"

#include <QString>

std::optional<QUrl> manifestUrlForHost(QStringView host)
{
    for (QChar c : host)
        if (c.unicode() > 0x7f)
            return std::nullopt;
    const QByteArray ascii = host.toLatin1();
    if (!isValidManifestHost(std::string_view(ascii.constData(), size_t(ascii.size()))))
        return std::nullopt;

    QString name = host.toString();
    int port = -1;
    const qsizetype colon = name.lastIndexOf(u':');
    // Only a colon after the bracket starts a port: "[::1]:8443" has them at 5 and 4, "[::1]" at 2
    // and 4. Without a port, -1 leaves it unset in QUrl.
    if (colon > name.lastIndexOf(u']')) {
        port = name.mid(colon + 1).toInt();
        name.truncate(colon);
    }
    if (name.startsWith(u'['))
        name = name.mid(1, name.size() - 2);

    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(name, QUrl::StrictMode);
    url.setPort(port);
    url.setPath(QString::fromLatin1(kManifestPath.data(), qsizetype(kManifestPath.size())),
                QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    return url;
}
