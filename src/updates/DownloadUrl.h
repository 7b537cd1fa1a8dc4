#pragma once

#include <QString>
#include <QUrl>

#include <optional>

/// The download address a manifest may offer. Its text is handed to the
/// system's default handler, so only an absolute https URL with a host is
/// accepted: nothing that would open a local file or another program.
///
/// The text is parsed strictly and must already be in the encoded form the
/// URL is handed on in, so that what is opened is exactly the published
/// text. A text that the parser would rewrite (upper-case scheme or host,
/// percent-escapes of plain characters, raw non-ASCII, an empty port) is
/// not offered, just like one that does not parse at all.
std::optional<QUrl> parseDownloadUrl(const QString &text);
