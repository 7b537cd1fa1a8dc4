/*
 * Validates UTF-8 by hand and converts it to UTF-16 with Qt's decoder. The strict function checks
 * first and then decodes in one go; the consuming one relies on its caller for validity, because
 * it sizes the text by counting bytes before it decodes any. Both use the same decoder settings,
 * which keep a byte order mark as a character.
 */
#include "core/Utf8.h"

#include <QStringDecoder>

#include <algorithm>
#include <cstdint>
#include <cstring>

bool isValidUtf8(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto *const end = p + bytes.size();
    while (p < end) {
        // Skip ASCII quickly.
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            // One test finds a high bit in any of the eight bytes, whatever the machine's byte
            // order.
            if (word & 0x8080808080808080ull)
                break;
            p += 8;
        }
        if (p == end)
            break;
        const unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        int length;
        unsigned char min2 = 0x80, max2 = 0xBF; // allowed range of the second byte
        // Continuation bytes (0x80 to 0xBF) cannot lead, and 0xC0 and 0xC1 could only begin
        // overlong forms, so they all fall through to the refusal.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                min2 = 0xA0; // no overlong forms
            else if (lead == 0xED)
                max2 = 0x9F; // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                min2 = 0x90; // no overlong forms
            else if (lead == 0xF4)
                max2 = 0x8F; // nothing above U+10FFFF
        } else {
            return false;
        }
        // Must come before the reads of p[1] and beyond, which would otherwise pass the end.
        if (end - p < length)
            return false;
        if (p[1] < min2 || p[1] > max2)
            return false;
        for (int i = 2; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
        }
        p += length;
    }
    return true;
}

namespace {

/// UTF-16 units of valid UTF-8: one per sequence, two for four-byte sequences.
qsizetype utf16Length(QByteArrayView bytes)
{
    qsizetype units = 0;
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        units += (b & 0xC0) != 0x80;
        // A four-byte sequence such as F0 9F 98 80 counts 1 for its lead above and 1 more here: a
        // surrogate pair.
        units += b >= 0xF0;
    }
    return units;
}

QStringDecoder strictUtf8Decoder()
{
    // Each slice gets a new decoder, so a U+FEFF that happens to start a slice must be kept too,
    // or the text would fall short of the counted length.
    return QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom |
                                                    QStringDecoder::Flag::Stateless);
}

} // namespace

QString decodeValidUtf8Consuming(QByteArray &&bytes, QStringView prefix)
{
    QByteArray own = std::move(bytes);
    QString text(prefix.size() + utf16Length(own), Qt::Uninitialized);
    std::copy(prefix.begin(), prefix.end(), text.data());
    constexpr qsizetype slice = 1024 * 1024;
    qsizetype end = own.size();
    qsizetype filledFrom = text.size();
    while (end > 0) {
        qsizetype start = std::max<qsizetype>(0, end - slice);
        while (start > 0 && (static_cast<unsigned char>(own.at(start)) & 0xC0) == 0x80)
            --start; // begin at the start of a sequence
        const QByteArrayView part(own.constData() + start, end - start);
        // The slice's own length gives its place, since the text fills from the back; after the
        // last slice this equals the prefix's size.
        filledFrom -= utf16Length(part);
        QStringDecoder decoder = strictUtf8Decoder();
        decoder.appendToBuffer(text.data() + filledFrom, part);
        end = start;
        // Hand the decoded bytes back now; a large block shrinks in place.
        // Bytes shared with someone else stay as they are.
        if (own.isDetached()) {
            own.truncate(end);
            if (own.capacity() - end >= slice)
                own.squeeze();
        }
    }
    return text;
}

std::optional<QString> decodeUtf8Strictly(QByteArrayView bytes)
{
    if (!isValidUtf8(bytes))
        return std::nullopt;
    QStringDecoder decoder = strictUtf8Decoder();
    return decoder.decode(bytes);
}
