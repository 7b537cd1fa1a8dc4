// Any bytes, in any pieces, as a message from a later start: the reader never
// crashes, keeps its caps, and what it completes is exactly what was sent.
#include "instance/LinkMessage.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the piece size, the rest is the stream.
    const qsizetype piece = 1 + data[0] % 16;
    const QByteArrayView stream(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    constexpr quint32 maxLinks = 8;
    constexpr quint32 maxBytes = 64;
    LinkMessage::Reader reader(maxLinks, maxBytes);
    qsizetype at = 0;
    while (reader.state() == LinkMessage::Reader::State::NeedMore && at < stream.size()) {
        if (reader.wanted() > std::max<qint64>(maxBytes, LinkMessage::kHeaderBytes))
            __builtin_trap();
        const qsizetype took = reader.feed(stream.sliced(at, std::min(piece, stream.size() - at)));
        if (took == 0 && reader.state() == LinkMessage::Reader::State::NeedMore)
            __builtin_trap(); // no progress
        at += took;
    }
    if (reader.links().size() > qsizetype(maxLinks))
        __builtin_trap();
    if (reader.state() == LinkMessage::Reader::State::Complete &&
        (reader.ticket().size() != LinkMessage::kTicketBytes ||
         LinkMessage::encode(reader.ticket(), reader.links()) != stream.first(at).toByteArray()))
        __builtin_trap();
    return 0;
}
