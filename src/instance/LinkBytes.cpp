#include "instance/LinkBytes.h"

namespace linkBytes {

namespace {

void appendU32(std::string &out, std::uint32_t value)
{
    out.push_back(char(value >> 24));
    out.push_back(char(value >> 16));
    out.push_back(char(value >> 8));
    out.push_back(char(value));
}

/// The length of the well-formed UTF-8 sequence at the start of `bytes`, or
/// 0 when none starts there.
std::size_t sequenceAt(std::string_view bytes)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // overlong below
        else if (lead == 0xED)
            high = 0x9F; // surrogates above
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90; // overlong below
        else if (lead == 0xF4)
            high = 0x8F; // above U+10FFFF
    } else {
        return 0;
    }
    if (bytes.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    }
    return length;
}

} // namespace

std::string encode(std::string_view ticket, const std::vector<std::string> &links)
{
    std::size_t size = kHeaderBytes;
    for (const std::string &link : links)
        size += 4 + link.size();
    std::string out;
    out.reserve(size);
    out.append(kMagic, 4);
    const std::string_view kept = ticket.substr(0, kTicketBytes);
    out.append(kept);
    out.append(kTicketBytes - kept.size(), '\0');
    appendU32(out, std::uint32_t(links.size()));
    for (const std::string &link : links) {
        appendU32(out, std::uint32_t(link.size()));
        out.append(link);
    }
    return out;
}

std::string textOfArgument(std::string_view bytes)
{
    // A byte order mark at the very start is a marker, not part of the text.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const std::size_t length = sequenceAt(bytes);
        if (length == 0) {
            out.append("\xEF\xBF\xBD");
            bytes.remove_prefix(1);
        } else {
            out.append(bytes.substr(0, length));
            bytes.remove_prefix(length);
        }
    }
    return out;
}

} // namespace linkBytes
