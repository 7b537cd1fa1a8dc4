// The message a later start sends: its bytes from both encoders, round
// trips in any chunking, caps, and rejection of anything malformed; and the
// text of a command-line argument as the program users start reads it.

#include "instance/LinkBytes.h"
#include "instance/LinkMessage.h"

#include <QRandomGenerator>
#include <QTest>
#include <QtEndian>

#include <string>
#include <vector>

using LinkMessage::Reader;

namespace {

// Big-endian by qToBigEndian whatever the host's byte order, so 258 becomes 00 00 01 02. The array
// gets its four bytes first because the conversion writes through a bare pointer and cannot grow
// it.
QByteArray u32(quint32 v)
{
    QByteArray out(4, '\0');
    qToBigEndian(v, out.data());
    return out;
}

// The caps handed to each Reader here: how many links a message may announce, and how many UTF-8
// bytes one link may have (131072). The byte cap is per link, not for the sum: the "at the caps"
// row goes over it in total and must still be read.
constexpr quint32 kLinks = 256;
constexpr quint32 kBytes = 128 * 1024;
// Exactly 16 bytes. The header carries no length for the ticket, so one of another size would
// shift the count that follows it.
const QByteArray kTicket("0123456789abcdef");

/// The header of a message with `count` links.
QByteArray header(quint32 count)
{
    // 4 bytes of magic, 16 of ticket and 4 of count: 24 in all. The count is written as given, so
    // the malformed rows can announce links that never follow.
    return QByteArray("VYL2") + kTicket + u32(count);
}

} // namespace

// Each test slot runs once per row of the _data slot that shares its name, and a failed check ends
// only that row. Every Reader is made afresh, since one reads a single message and then takes
// nothing more.
class TestLinkMessage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bothEncodersWriteTheFormat_data()
    {
        QTest::addColumn<QStringList>("links");
        QTest::newRow("no links") << QStringList{};
        QTest::newRow("an empty link and a pairing link")
            << QStringList{"", "vyre://activate?token=a&device=b&txn=c"};
        // The text starting with U+FEFF must come back with that character: a decoder that drops a
        // leading byte order mark would lose it.
        QTest::newRow("characters of two, three and four bytes")
            << QStringList{QStringLiteral("ünï ✓ — \U0001F600"), QStringLiteral("\uFEFFbom")};
        // The length 3 is passed because the text would otherwise end at its zero byte.
        QTest::newRow("a link with a zero byte") << QStringList{QString::fromUtf8("a\0b", 3)};
    }
    void bothEncodersWriteTheFormat()
    {
        QFETCH(QStringList, links);
        // The format written out by hand: magic, ticket, count, then each
        // link's length and bytes.
        QByteArray expected = header(quint32(links.size()));
        std::vector<std::string> utf8;
        for (const QString &link : links) {
            // The length counts UTF-8 bytes, not characters: "ünï" is 3 characters but 5 bytes.
            expected += u32(quint32(link.toUtf8().size())) + link.toUtf8();
            utf8.push_back(link.toUtf8().toStdString());
        }
        const std::string plain = linkBytes::encode(kTicket.toStdString(), utf8);
        QCOMPARE(QByteArray::fromStdString(plain), expected);
        QCOMPARE(LinkMessage::encode(kTicket, links), expected);
        Reader reader(kLinks, kBytes);
        // feed() returns how many bytes it took, here the whole message at once.
        QCOMPARE(reader.feed(QByteArray::fromStdString(plain)), expected.size());
        QCOMPARE(reader.state(), Reader::State::Complete);
        QCOMPARE(reader.ticket(), kTicket);
        QCOMPARE(reader.links(), links);
    }

    // Rows hold only the input; the expected text comes from Qt when the test runs.
    void argumentTextIsWhatQtReads_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("ASCII") << QByteArray("vyre://activate?token=a");
        QTest::newRow("valid two, three and four bytes")
            << QByteArray("\xC3\xBC \xE2\x9C\x93 \xF0\x9F\x98\x80");
        QTest::newRow("a stray continuation byte") << QByteArray("a\x80z");
        QTest::newRow("a bad lead byte") << QByteArray("a\xFFz");
        // The z also ends the hex escape: a letter from a to f there would be read as part of it.
        QTest::newRow("a sequence cut short") << QByteArray("a\xE2\x82z");
        QTest::newRow("a sequence cut off at the end") << QByteArray("a\xF0\x9F\x98");
        // Three spellings of "/" (0x2F) in two, three and four bytes, where only the single byte
        // is valid.
        QTest::newRow("overlong forms") << QByteArray("\xC0\xAF \xE0\x80\xAF \xF0\x80\x80\xAF");
        QTest::newRow("an encoded surrogate") << QByteArray("\xED\xA0\x80");
        QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80 \xF5\x80\x80\x80");
        QTest::newRow("the highest character and the last before surrogates")
            << QByteArray("\xF4\x8F\xBF\xBF \xED\x9F\xBF");
        QTest::newRow("five- and six-byte forms") << QByteArray("\xF8\x88\x80\x80\x80 \xFC\x84");
        QTest::newRow("a byte order mark first, then another")
            << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFx");
        QTest::newRow("a byte order mark later") << QByteArray("a\xEF\xBB\xBFx");
        QTest::newRow("a byte order mark alone") << QByteArray("\xEF\xBB\xBF");
    }
    void argumentTextIsWhatQtReads()
    {
        // The application read its arguments with QString::fromLocal8Bit and
        // sent them as UTF-8: the program users start must send those bytes.
        QFETCH(QByteArray, bytes);
        QCOMPARE(QByteArray::fromStdString(linkBytes::textOfArgument(bytes.toStdString())),
                 QString::fromLocal8Bit(bytes).toUtf8());
    }
    void argumentTextIsWhatQtReadsForAnyBytes()
    {
        // A fixed seed gives the same inputs on every run, so a failure can be repeated.
        QRandomGenerator random(20270105);
        for (int round = 0; round < 20000; ++round) {
            // The upper bound is exclusive: 1 to 8 bytes.
            QByteArray bytes(random.bounded(1, 9), Qt::Uninitialized);
            // One byte in four is ASCII, the rest are 0x80 to 0xFF. Zero is left out, as a
            // command-line argument cannot contain it.
            for (char &c : bytes) // mostly the bytes that make or break sequences
                c = char(random.bounded(4) == 0 ? random.bounded(1, 0x80)
                                                : random.bounded(0x80, 0x100));
            const QByteArray mine =
                QByteArray::fromStdString(linkBytes::textOfArgument(bytes.toStdString()));
            if (mine != QString::fromLocal8Bit(bytes).toUtf8())
                QFAIL(qPrintable(
                    QStringLiteral("differs for %1").arg(QString::fromLatin1(bytes.toHex(' ')))));
        }
    }

    void roundTrip_data()
    {
        QTest::addColumn<QStringList>("links");
        QTest::addColumn<int>("chunk"); // bytes per feed
        const QStringList mixed{
            "vyre://activate?token=a&device=b&txn=c", "", QStringLiteral("\uFEFFbom first"),
            QStringLiteral("ünï ✓ — \U0001F600"), QString::fromUtf8("a\nb\0c", 5)};
        // Chunks of 1 and 3 split the four-byte fields and the longer characters across feeds;
        // 4096 offers the whole mixed message and the bytes after it in one feed.
        for (int chunk : {1, 3, 7, 4096}) {
            QTest::addRow("none, chunk %d", chunk) << QStringList{} << chunk;
            QTest::addRow("mixed, chunk %d", chunk) << mixed << chunk;
        }
        // 256 links, the last of exactly 131072 bytes: both caps are allowed values, not the first
        // refused ones.
        QTest::newRow("at the caps")
            << (QStringList(255, QStringLiteral("x")) << QString(kBytes, u'y')) << 65536;
    }
    void roundTrip()
    {
        QFETCH(QStringList, links);
        QFETCH(int, chunk);
        const QByteArray message =
            LinkMessage::encode(kTicket, links) + QByteArray("trailing bytes");
        // 14 is the size of "trailing bytes".
        const qsizetype length = message.size() - 14;
        Reader reader(kLinks, kBytes);
        qsizetype at = 0;
        while (reader.state() == Reader::State::NeedMore && at < message.size()) {
            // What the reader asks for stays bounded, whatever length a message announces.
            QVERIFY(reader.wanted() <= std::max<qint64>(kBytes, LinkMessage::kHeaderBytes));
            const qsizetype took = reader.feed(QByteArrayView(message).sliced(
                at, std::min<qsizetype>(chunk, message.size() - at)));
            // A reader that took nothing yet still wanted more would keep this loop running for
            // ever.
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
        // 18 bytes, fewer than the 24 of a header: the reader must refuse a wrong start at once
        // instead of waiting for the rest.
        QTest::newRow("garbage shorter than a header") << QByteArray("GET / HTTP/1.1\r\n\r\n");
        QTest::newRow("wrong magic alone") << QByteArray("VYL1");
        QTest::newRow("wrong magic") << QByteArray("VYL1") + kTicket + u32(0);
        QTest::newRow("too many links") << header(kLinks + 1);
        QTest::newRow("huge count") << header(0xFFFFFFFFu);
        // No link bytes follow, so the length alone must be enough for the refusal.
        QTest::newRow("huge length") << header(1) + u32(0xFFFFFFFFu);
        QTest::newRow("just over the byte cap") << header(1) + u32(kBytes + 1);
        // C3 opens a two-byte character, but 28 cannot continue one.
        QTest::newRow("invalid UTF-8") << header(1) + u32(2) + QByteArray("\xC3\x28");
        QTest::newRow("UTF-16 surrogate in UTF-8")
            << header(1) + u32(3) + QByteArray("\xED\xA0\x80");
        QTest::newRow("overlong encoding") << header(1) + u32(2) + QByteArray("\xC0\xAF");
        // A valid first link does not save the message.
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
        // The message has 24 + 4 + 6 = 34 bytes, so the cuts run from nothing to 33 bytes and end
        // inside each field in turn. The reader must take and keep every byte offered, and call
        // none of these beginnings malformed.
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
