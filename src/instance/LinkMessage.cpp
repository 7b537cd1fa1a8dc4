/*
 * Turns a ticket and links into one message and reads such a message back from pieces of any size.
 * Reader gathers one field at a time in m_buffer: feed() copies no more than wanted() asks for,
 * and fieldComplete() interprets the full field and picks the next. Complete and Malformed are
 * final, as feed() then takes nothing. Links read before a Malformed one stay in links(), so check
 * state() first.
 */
#include "instance/LinkMessage.h"

#include "core/Utf8.h"

#include <QtEndian>

#include <optional>
#include <string>
#include <vector>

namespace LinkMessage {

namespace {

using linkBytes::kMagic;

// Needs four bytes from `at` on; the callers ensure this by reading only from a complete field.
quint32 readU32(const QByteArray &in, int at)
{
    return qFromBigEndian<quint32>(in.constData() + at);
}

} // namespace

QByteArray encode(const QByteArray &ticket, const QStringList &links)
{
    Q_ASSERT(ticket.size() == kTicketBytes);
    std::vector<std::string> utf8;
    utf8.reserve(std::size_t(links.size()));
    for (const QString &link : links)
        utf8.push_back(link.toUtf8().toStdString());
    const std::string bytes =
        linkBytes::encode(std::string_view(ticket.constData(), std::size_t(ticket.size())), utf8);
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

Reader::Reader(quint32 maxLinks, quint32 maxLinkBytes)
    : m_maxLinks(maxLinks), m_maxLinkBytes(maxLinkBytes)
{
}

qint64 Reader::wanted() const
{
    if (m_state != State::NeedMore)
        return 0;
    const qint64 field = m_field == Field::Header   ? kHeaderBytes
                         : m_field == Field::Length ? 4
                                                    : qint64(m_length);
    return field - m_buffer.size();
}

qsizetype Reader::feed(QByteArrayView data)
{
    qsizetype taken = 0;
    while (m_state == State::NeedMore) {
        const qint64 want = wanted();
        const qsizetype n = qsizetype(std::min<qint64>(want, data.size() - taken));
        m_buffer.append(data.sliced(taken, n));
        taken += n;
        if (m_field == Field::Header && m_buffer.size() >= 4 &&
            !m_buffer.startsWith(QByteArrayView(kMagic, 4))) {
            m_state = State::Malformed; // not our message: no need to wait for the rest
            break;
        }
        // A link of length 0 wants 0 bytes, so it passes here and is completed in the same call.
        // When feed() returns with NeedMore, wanted() is therefore above 0.
        if (n < want)
            break; // the rest of this field has not arrived yet
        fieldComplete();
    }
    return taken;
}

void Reader::fieldComplete()
{
    switch (m_field) {
    case Field::Header:
        if (!m_buffer.startsWith(QByteArrayView(kMagic, 4)) ||
            readU32(m_buffer, 4 + kTicketBytes) > m_maxLinks) {
            m_state = State::Malformed;
            return;
        }
        m_ticket = m_buffer.mid(4, kTicketBytes);
        m_linksLeft = readU32(m_buffer, 4 + kTicketBytes);
        m_field = Field::Length;
        break;
    case Field::Length:
        m_length = readU32(m_buffer, 0);
        // Checked before any of the body is buffered, so a huge announced length costs no memory.
        if (m_length > m_maxLinkBytes) {
            m_state = State::Malformed;
            return;
        }
        m_field = Field::Body;
        break;
    case Field::Body: {
        // A leading byte order mark is part of the link, not a marker to drop.
        std::optional<QString> link = decodeUtf8Strictly(m_buffer);
        if (!link) {
            m_state = State::Malformed;
            return;
        }
        m_links.append(std::move(*link));
        --m_linksLeft;
        m_field = Field::Length;
        break;
    }
    }
    m_buffer.clear();
    // With a count of 2, m_linksLeft is 1 after the first body and 0 after the second, which
    // completes the message. A count of 0 completes it right after the header.
    if (m_field == Field::Length && m_linksLeft == 0)
        m_state = State::Complete;
}

} // namespace LinkMessage
