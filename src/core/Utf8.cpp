#include "core/Utf8.h"

#include <QStringDecoder>

#include <algorithm>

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
    if (!bytes.isValidUtf8())
        return std::nullopt;
    QStringDecoder decoder = strictUtf8Decoder();
    return decoder.decode(bytes);
}
