#pragma once

#include <QString>

/// The three values an accepted pairing link carries, exactly as decoded.
struct PairingLinkValues
{
    QString token;
    QString device;
    QString txn;

    friend bool operator==(const PairingLinkValues &, const PairingLinkValues &) = default;
};

/// What a pairing link (vyre://activate?token=…&device=…&txn=…) says.
struct ParsedPairingLink
{
    enum class Kind {
        Accepted,   ///< scheme "vyre", host "activate" and all three items have values
        NotOurs,    ///< not a URL at all, or another scheme or host (compared as written)
        Incomplete, ///< ours, but "token", "device" or "txn" has no usable value (a token
                    ///< that starts with "-" has none: the tool would read it as an option)
    };

    Kind kind = Kind::NotOurs;
    PairingLinkValues values; ///< set only when accepted

    friend bool operator==(const ParsedPairingLink &, const ParsedPairingLink &) = default;
};

/// Parses a link exactly as received. Scheme and host are compared as written
/// (no case folding). The query is split at "&" into items and each item at
/// its first "="; names and values are percent-decoded, "+" stays "+". Only
/// the first item of each name counts; an item without "=" has no value.
/// A value whose decoded bytes are not valid UTF-8 or hold a NUL character
/// counts as no value: it could not reach the helper tool unchanged.
ParsedPairingLink parsePairingLink(const QString &link);

/// The link as it may be shown to the user. A link of our own scheme ("vyre:",
/// any case), which may carry a token however it is spelt, shows no value at
/// all: its scheme, host and path as far as they are plain, the keys that are
/// plain words (others as "…"), and "REDACTED" for every value. Any other
/// text has the value of every query item named "token" (any case, after
/// percent-decoding the name) replaced by "REDACTED", and everything else
/// kept as received. Works on any text, also one that is not a URL.
QString pairingLinkForDisplay(const QString &link);
