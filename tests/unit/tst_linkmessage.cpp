// The message a later start sends: round trips in any chunking, caps, and
// rejection of anything malformed.

#include "instance/LinkMessage.h"

#include <QTest>
#include <QtEndian>

using LinkMessage::Reader;

namespace {

// Four bytes, most significant first, so 256 becomes 00 00 01 00. Counts and lengths in the
// hand-built messages below use this form.
QByteArray u32(quint32 v)
{
    QByteArray out(4, '\0');
    qToBigEndian(v, out.data());
    return out;
}

constexpr quint32 kLinks = 256;
// The cap holds for one link, not for their sum: the row at the caps carries 131072 bytes in its
// last link and 255 more in the others, and must still complete.
constexpr quint32 kBytes = 128 * 1024;
const QByteArray kTicket("0123456789abcdef");

/// The header of a message with `count` links.
QByteArray header(quint32 count)
{
    // 4 bytes of magic, 16 of ticket and 4 of count make 24. Each link then follows as its u32
    // length and its UTF-8 bytes.
    return QByteArray("VYL2") + kTicket + u32(count);
}

} // namespace

class TestLinkMessage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roundTrip_data()
    {
        QTest::addColumn<QStringList>("links");
        QTest::addColumn<int>("chunk"); // bytes per feed
        // The explicit 5 keeps the NUL and the "c" after it, where a plain C string would end at
        // "b".
        const QStringList mixed{
            "vyre://activate?token=a&device=b&txn=c", "", QStringLiteral("\uFEFFbom first"),
            QStringLiteral("ünï ✓ — \U0001F600"), QString::fromUtf8("a\nb\0c", 5)};
        // Chunks of 1, 3 and 7 split the four-byte fields and multi-byte characters across feeds,
        // while 4096 holds the whole mixed message and its trailing bytes at once.
        for (int chunk : {1, 3, 7, 4096}) {
            QTest::addRow("none, chunk %d", chunk) << QStringList{} << chunk;
            QTest::addRow("mixed, chunk %d", chunk) << mixed << chunk;
        }
        QTest::newRow("at the caps")
            << (QStringList(255, QStringLiteral("x")) << QString(kBytes, u'y')) << 65536;
    }
    void roundTrip()
    {
        QFETCH(QStringList, links);
        QFETCH(int, chunk);
        const QByteArray message =
            LinkMessage::encode(kTicket, links) + QByteArray("trailing bytes");
        const qsizetype length = message.size() - 14;
        Reader reader(kLinks, kBytes);
        qsizetype at = 0;
        while (reader.state() == Reader::State::NeedMore && at < message.size()) {
            QVERIFY(reader.wanted() <= std::max<qint64>(kBytes, LinkMessage::kHeaderBytes));
            const qsizetype took = reader.feed(QByteArrayView(message).sliced(
                at, std::min<qsizetype>(chunk, message.size() - at)));
            // A feed that takes nothing while still asking for more would keep this loop running
            // forever.
            QVERIFY(took > 0 || reader.state() != Reader::State::NeedMore);
            at += took;
        }
        QCOMPARE(reader.state(), Reader::State::Complete);
        QCOMPARE(at, length); // nothing past the message is taken
        QCOMPARE(reader.ticket(), kTicket);
        QCOMPARE(reader.links(), links);
        QCOMPARE(reader.wanted(), 0);
        QCOMPARE(reader.feed("more"), 0);
    }

    void malformed_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // These 18 bytes are fewer than the 24 of a header, so the magic has to be judged before
        // the header is full.
        QTest::newRow("garbage shorter than a header") << QByteArray("GET / HTTP/1.1\r\n\r\n");
        QTest::newRow("wrong magic alone") << QByteArray("VYL1");
        QTest::newRow("wrong magic") << QByteArray("VYL1") + kTicket + u32(0);
        QTest::newRow("too many links") << header(kLinks + 1);
        QTest::newRow("huge count") << header(0xFFFFFFFFu);
        // Rejected on the announced length alone, as no link bytes follow it.
        QTest::newRow("huge length") << header(1) + u32(0xFFFFFFFFu);
        QTest::newRow("just over the byte cap") << header(1) + u32(kBytes + 1);
        QTest::newRow("invalid UTF-8") << header(1) + u32(2) + QByteArray("\xC3\x28");
        QTest::newRow("UTF-16 surrogate in UTF-8")
            << header(1) + u32(3) + QByteArray("\xED\xA0\x80");
        QTest::newRow("overlong encoding") << header(1) + u32(2) + QByteArray("\xC0\xAF");
        // The first link is valid, yet one bad link makes the whole message malformed.
        QTest::newRow("second link bad") << header(2) + u32(1) + "a" + u32(1) + "\xFF";
    }
    void malformed()
    {
        QFETCH(QByteArray, bytes);
        Reader reader(kLinks, kBytes);
        reader.feed(bytes);
        QCOMPARE(reader.state(), Reader::State::Malformed);
        QCOMPARE(reader.wanted(), 0);
    }

    void truncatedWaitsForMore()
    {
        const QByteArray message = LinkMessage::encode(kTicket, {QStringLiteral("abcdef")});
        // The message is 24 + 4 + 6 = 34 bytes, so the cuts run from 0 to 33. Each prefix must be
        // taken whole and leave the reader waiting, even the empty one.
        for (qsizetype cut = 0; cut < message.size(); ++cut) {
            Reader reader(kLinks, kBytes);
            QCOMPARE(reader.feed(message.left(cut)), cut);
            QCOMPARE(reader.state(), Reader::State::NeedMore);
            QVERIFY(reader.wanted() > 0);
        }
    }
};

QTEST_GUILESS_MAIN(TestLinkMessage)
#include "tst_linkmessage.moc"
