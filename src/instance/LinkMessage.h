#pragma once

#include "instance/LinkBytes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QStringList>

/// The message a later start sends to the running instance, and its
/// incremental reader. The format is in instance/LinkBytes.h, whose encoder
/// encode() wraps.
namespace LinkMessage {

/// Bytes of a ticket.
constexpr int kTicketBytes = linkBytes::kTicketBytes;
/// Bytes before the first link: magic, ticket and count.
constexpr int kHeaderBytes = linkBytes::kHeaderBytes;

/// Encodes `ticket` (kTicketBytes long) and `links` (no cap applied).
QByteArray encode(const QByteArray &ticket, const QStringList &links);

/// Reads one message from bytes that arrive in pieces, holding at most one
/// link's bytes at a time. Anything that breaks the format or a cap (links
/// per message, bytes per link), or that is not UTF-8, makes it Malformed.
class Reader
{
public:
    enum class State { NeedMore, Complete, Malformed };

    Reader(quint32 maxLinks, quint32 maxLinkBytes);

    /// Takes bytes from the front of `data` and gives how many it took; it
    /// takes nothing past the end of the message.
    qsizetype feed(QByteArrayView data);

    /// How many more bytes the current field needs (0 once done).
    qint64 wanted() const;

    State state() const { return m_state; }
    /// The sender's ticket, once the header has been read.
    QByteArray ticket() const { return m_ticket; }
    /// The links read so far; all of them once Complete.
    const QStringList &links() const { return m_links; }

private:
    enum class Field { Header, Length, Body };
    void fieldComplete();

    quint32 m_maxLinks;
    quint32 m_maxLinkBytes;
    State m_state = State::NeedMore;
    Field m_field = Field::Header;
    QByteArray m_buffer;
    QByteArray m_ticket;
    quint32 m_linksLeft = 0;
    quint32 m_length = 0;
    QStringList m_links;
};

} // namespace LinkMessage
