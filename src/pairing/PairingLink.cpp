#include "pairing/PairingLink.h"

#include "core/Utf8.h"

#include <QByteArray>
#include <QByteArrayView>

#include <uriparser/Uri.h>

#include <cstring>
#include <optional>

namespace {

const QByteArrayView kScheme = "vyre";
const QByteArrayView kHost = "activate";
const QByteArrayView kTokenName = "token";
const QByteArrayView kDeviceName = "device";
const QByteArrayView kTxnName = "txn";
const QString kRedacted = QStringLiteral("REDACTED");

/// Frees what a successful parse allocated, however the caller leaves.
class ParsedUri
{
public:
    ParsedUri() = default;
    ParsedUri(const ParsedUri &) = delete;
    ParsedUri &operator=(const ParsedUri &) = delete;
    ~ParsedUri()
    {
        if (m_parsed)
            uriFreeUriMembersA(&m_uri);
    }

    bool parse(const QByteArray &text)
    {
        const char *errorPos = nullptr;
        m_parsed = uriParseSingleUriExA(&m_uri, text.constData(), text.constData() + text.size(),
                                        &errorPos) == URI_SUCCESS;
        return m_parsed;
    }
    const UriUriA &uri() const { return m_uri; }

private:
    UriUriA m_uri{};
    bool m_parsed = false;
};

/// A component as written, or nothing when the link has none.
std::optional<QByteArrayView> component(const UriTextRangeA &range)
{
    if (range.first == nullptr)
        return std::nullopt;
    return QByteArrayView(range.first, range.afterLast - range.first);
}

/// Percent-decodes raw URL text; "+" is kept and broken sequences stay as
/// written. Nothing when the raw text holds a NUL byte (the decoder works on
/// terminated strings, and such text is not part of a valid URL anyway).
std::optional<QByteArray> percentDecoded(QByteArrayView raw)
{
    if (std::memchr(raw.data(), '\0', size_t(raw.size())) != nullptr)
        return std::nullopt;
    QByteArray bytes = raw.toByteArray(); // QByteArray keeps a terminating NUL after its data
    const char *end = uriUnescapeInPlaceExA(bytes.data(), URI_FALSE, URI_BR_DONT_TOUCH);
    bytes.truncate(end - bytes.constData());
    return bytes;
}

/// The decoded value as text, or nothing when it cannot be handed on unchanged:
/// bytes that are not UTF-8, or a NUL character (argument lists and environment
/// values end at the first NUL).
std::optional<QString> valueText(const QByteArray &decoded)
{
    if (decoded.contains('\0'))
        return std::nullopt;
    return decodeUtf8Strictly(decoded);
}

/// One query item as written: its name and, when it has an "=", its value.
struct RawItem
{
    QByteArrayView name;
    std::optional<QByteArrayView> value;
};

RawItem splitItem(QByteArrayView item)
{
    const qsizetype eq = item.indexOf('=');
    if (eq < 0)
        return {item, std::nullopt};
    return {item.first(eq), item.sliced(eq + 1)};
}

} // namespace

ParsedPairingLink parsePairingLink(const QString &link)
{
    ParsedPairingLink notOurs;
    // A URL is ASCII only; anything else (also an unpaired surrogate, which
    // would otherwise be re-encoded on the way to bytes) is not a link.
    for (const QChar c : link) {
        if (c.unicode() >= 0x80)
            return notOurs;
    }
    const QByteArray text = link.toLatin1();

    ParsedUri parsed;
    if (!parsed.parse(text))
        return notOurs;
    const UriUriA &uri = parsed.uri();
    if (component(uri.scheme) != std::optional(kScheme))
        return notOurs;
    if (component(uri.hostText) != std::optional(kHost))
        return notOurs;

    // The first item of each name decides; later ones are never looked at.
    std::optional<std::optional<QByteArrayView>> token, device, txn;
    if (const auto query = component(uri.query)) {
        qsizetype pos = 0;
        while (pos <= query->size()) {
            qsizetype end = query->sliced(pos).indexOf('&');
            end = end < 0 ? query->size() : pos + end;
            const RawItem item = splitItem(query->sliced(pos, end - pos));
            const std::optional<QByteArray> name = percentDecoded(item.name);
            if (name) {
                if (!token && *name == kTokenName)
                    token = item.value;
                else if (!device && *name == kDeviceName)
                    device = item.value;
                else if (!txn && *name == kTxnName)
                    txn = item.value;
            }
            pos = end + 1;
        }
    }

    auto valueOf =
        [](const std::optional<std::optional<QByteArrayView>> &item) -> std::optional<QString> {
        if (!item || !*item)
            return std::nullopt;
        const std::optional<QByteArray> decoded = percentDecoded(**item);
        return decoded ? valueText(*decoded) : std::nullopt;
    };
    const std::optional<QString> tokenValue = valueOf(token);
    const std::optional<QString> deviceValue = valueOf(device);
    const std::optional<QString> txnValue = valueOf(txn);
    // The token reaches the tool as an argument of its own: one that looks
    // like an option would be read as one, so it is no token.
    if (!tokenValue || !deviceValue || !txnValue || tokenValue->startsWith(u'-'))
        return {ParsedPairingLink::Kind::Incomplete, {}};
    return {ParsedPairingLink::Kind::Accepted, {*tokenValue, *deviceValue, *txnValue}};
}

namespace {

// What may stand in a shown link's scheme, host and path: letters, digits
// and the few marks an address is made of. Anything else ends that part.
bool isAddressCharacter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'/' || c == u':' || c == u'.' || c == u'-' || c == u'_' || c == u'~';
}

// A key shown by name: a short plain word, which no token is.
bool isPlainKey(QStringView name)
{
    if (name.isEmpty() || name.size() > 16 || !name.front().isLetter())
        return false;
    for (const QChar c : name) {
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
              c == u'_' || c == u'-'))
            return false;
    }
    return true;
}

bool isItemSeparator(QChar c)
{
    return c == u'?' || c == u'#' || c == u'&' || c == u';';
}

// One of our own links that is not a well-formed pairing link: whatever its
// spelling ("token =S", "? token=S", ";token=S"), it may carry a token, so
// none of its values is shown. Kept: the scheme, host and path as far as
// they are plain, each key that is a plain word (any other as "…"), and the
// separators; every value reads "REDACTED".
QString ownLinkForDisplay(const QString &link)
{
    qsizetype pos = 0;
    while (pos < link.size() && isAddressCharacter(link[pos]))
        ++pos;
    QString shown = link.left(pos);
    // A key counts as one only after a separator: "activate token=S" shows
    // as "activate…=REDACTED", not as a path with "token" glued on.
    bool afterSeparator = false;
    while (pos < link.size()) {
        if (isItemSeparator(link[pos])) {
            shown += link[pos++];
            afterSeparator = true;
            continue;
        }
        qsizetype end = pos;
        while (end < link.size() && !isItemSeparator(link[end]))
            ++end;
        const QStringView item = QStringView(link).sliced(pos, end - pos);
        const qsizetype eq = item.indexOf(u'=');
        const QStringView name = (eq < 0 ? item : item.first(eq)).trimmed();
        shown += afterSeparator && isPlainKey(name) ? name.toString() : QStringLiteral("\u2026");
        if (eq >= 0)
            shown += eq + 1 < item.size() ? u'=' + kRedacted : QStringLiteral("=");
        pos = end;
    }
    return shown;
}

} // namespace

QString pairingLinkForDisplay(const QString &link)
{
    if (link.startsWith(QLatin1String(kScheme) + u':', Qt::CaseInsensitive))
        return ownLinkForDisplay(link);
    // Items start after the first "?" or "#"; a fragment is split like a query
    // so a token that ended up there is hidden too.
    qsizetype pos = 0;
    while (pos < link.size() && link[pos] != u'?' && link[pos] != u'#')
        ++pos;
    if (pos == link.size())
        return link;
    ++pos;

    auto isTokenName = [](QStringView name) {
        const std::optional<QByteArray> decoded = percentDecoded(name.toUtf8());
        return decoded && decoded->compare(kTokenName, Qt::CaseInsensitive) == 0;
    };

    QString shown = link.left(pos);
    while (true) {
        qsizetype end = pos;
        while (end < link.size() && link[end] != u'&' && link[end] != u'#')
            ++end;
        const QStringView item = QStringView(link).sliced(pos, end - pos);
        const qsizetype eq = item.indexOf(u'=');
        if (eq >= 0 && eq + 1 < item.size() && isTokenName(item.first(eq))) {
            shown += item.first(eq + 1);
            shown += kRedacted;
        } else {
            shown += item;
        }
        if (end == link.size())
            break;
        shown += link[end];
        pos = end + 1;
    }
    return shown;
}
