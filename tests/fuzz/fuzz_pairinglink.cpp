// Any bytes as an opened link: parsing never crashes or leaks, an accepted
// link carries only values the helper tool can receive unchanged, and the
// shown form of an accepted link hides its token and nothing else.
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
        // The shown link still parses the same way, with the token replaced.
        const ParsedPairingLink again = parsePairingLink(shown);
        const QString hidden = v.token.isEmpty() ? QString() : QStringLiteral("REDACTED");
        if (again.kind != ParsedPairingLink::Kind::Accepted ||
            again.values != PairingLinkValues{hidden, v.device, v.txn})
            __builtin_trap();
    } else if (parsed.values != PairingLinkValues{}) {
        __builtin_trap();
    }
    // Text without a query or fragment is shown exactly as received.
    if (!link.contains(u'?') && !link.contains(u'#') && shown != link)
        __builtin_trap();
    return 0;
}
