#pragma once

#include <QString>
#include <QUrl>

#include <optional>

/// The download address a manifest may offer. Its text is handed to the
/// system's default handler, so only an absolute https URL with a host is
/// accepted: nothing that would open a local file or another program.
///
/// The text is parsed strictly (a text the parser cannot read, such as one
/// with spaces or a broken percent-escape, is not offered) and the URL is
/// given in its normalised form: scheme and host in lower case, an
/// internationalised host as the parser reads it, escapes as the parser
/// keeps them. Open the result with `toString(QUrl::FullyEncoded)` or hand
/// the QUrl on as it is.
std::optional<QUrl> parseDownloadUrl(const QString &text);
