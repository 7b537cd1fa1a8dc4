#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The bytes of the message a later start sends to the running instance,
// without Qt: the program users start encodes it before it loads any
// library, and LinkMessage::encode (the Qt side) wraps this encoder, so the
// format is written in one place. Wire format (integers big-endian): "VYL2",
// the sender's ticket (16 bytes, see SingleInstance), u32 link count, then
// per link a u32 byte length and that many bytes of UTF-8.
namespace linkBytes {

inline constexpr char kMagic[4] = {'V', 'Y', 'L', '2'};
/// Bytes of a ticket.
inline constexpr int kTicketBytes = 16;
/// Bytes before the first link: magic, ticket and count.
inline constexpr int kHeaderBytes = 4 + kTicketBytes + 4;
/// The instance's one-byte answer: it has taken the links.
inline constexpr char kAck = 'K';
/// The most the instance takes: bytes of UTF-8 in one link (the kernel
/// passes no single argument of 128 KiB or more, so every link a command
/// line can carry fits), and links in one message.
inline constexpr std::uint32_t kMaxLinkBytes = 128 * 1024;
inline constexpr std::uint32_t kMaxLinks = 256;

/// Encodes `ticket` (kTicketBytes long; shorter is padded with zero bytes,
/// longer cut) and `links`, each UTF-8 (no cap applied).
std::string encode(std::string_view ticket, const std::vector<std::string> &links);

/// The text of one command-line argument as the application reads it, as
/// UTF-8: each byte that is not part of a well-formed UTF-8 sequence (no
/// overlong forms, no surrogates, nothing above U+10FFFF) becomes U+FFFD,
/// and a byte order mark at the very start is dropped.
std::string textOfArgument(std::string_view bytes);

} // namespace linkBytes
