// Any bytes as an opened link: parsing never crashes or leaks, an accepted
// link carries only values the helper tool can receive unchanged, a link of
// our own scheme is shown with no value at all, and other text without a
// query or fragment is shown as received.
#include "pairing/PairingLink.h"

#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString link = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const ParsedPairingLink parsed = parsePairingLink(link);
    const QString shown = pairingLinkForDisplay(link);

    if (parsed.kind == ParsedPairingLink::Kind::Accepted) {
        const PairingLinkValues &v = parsed.values;
        if (!link.startsWith(QStringLiteral("vyre://")))
            __builtin_trap();
        for (const QString *value : {&v.token, &v.device, &v.txn}) {
            if (value->contains(QChar(0)))
                __builtin_trap();
        }
    } else if (parsed.values != PairingLinkValues{}) {
        __builtin_trap();
    }
    if (link.startsWith(QStringLiteral("vyre:"), Qt::CaseInsensitive)) {
        // Every "=" is followed by REDACTED, or by nothing at all.
        for (qsizetype at = shown.indexOf(u'='); at >= 0; at = shown.indexOf(u'=', at + 1)) {
            const QStringView after = QStringView(shown).sliced(at + 1);
            if (!after.isEmpty() && !after.startsWith(u"REDACTED") && after.front() != u'&' &&
                after.front() != u';' && after.front() != u'?' && after.front() != u'#')
                __builtin_trap();
        }
    } else if (!link.contains(u'?') && !link.contains(u'#') && shown != link) {
        // Other text without a query or fragment is shown exactly as received.
        __builtin_trap();
    }
    return 0;
}
