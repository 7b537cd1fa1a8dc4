// Sockets named by a file: a path too long for a socket address is an error
// and never a shorter name, a listener with a full queue is waited for and
// not taken for none, the end of a peer's stream is seen after its last
// bytes, writes wait for room but only until their deadline, and writing to
// a peer that has gone fails without a signal that ends the process.

#include "platform/LocalSocket.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kAddressBytes = int(sizeof(sockaddr_un::sun_path));

/// Reads from `socket` until the peer's end of stream or `deadline`.
QByteArray readToEnd(LocalSocket &socket, QDeadlineTimer deadline, bool *ended)
{
    QByteArray all;
    char buffer[64 * 1024];
    *ended = false;
    for (;;) {
        const LocalSocket::Read got = socket.read(buffer, sizeof buffer);
        switch (got.status) {
        case LocalSocket::Read::Status::Data:
            all.append(buffer, got.bytes);
            continue;
        case LocalSocket::Read::Status::EndOfStream:
            *ended = true;
            return all;
        case LocalSocket::Read::Status::Failed:
            return all;
        case LocalSocket::Read::Status::NothingYet:
            if (!socket.waitForReadable(deadline))
                return all;
            continue;
        }
    }
}

/// Accepts the next connection, waiting up to a few seconds for it.
LocalSocket acceptOne(LocalServer &server)
{
    QDeadlineTimer deadline(5000);
    for (;;) {
        LocalSocket socket = server.accept();
        if (socket.isOpen() || server.error() != 0 || deadline.hasExpired())
            return socket;
        QTest::qSleep(5);
    }
}

} // namespace

class TestLocalSocket : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // As in the application, nothing here ignores SIGPIPE: a write that
        // raised it would end this process.
        std::signal(SIGPIPE, SIG_DFL);
    }

    void pathLength_data()
    {
        QTest::addColumn<int>("extra");
        QTest::newRow("the longest path an address holds") << 0;
        QTest::newRow("one byte longer") << 1;
        QTest::newRow("far longer") << 200;
    }
    void pathLength()
    {
        QFETCH(int, extra);
        QTemporaryDir dir;
        const QString base = dir.path() + QStringLiteral("/s");
        const int longest = kAddressBytes - 1; // and its terminating zero byte
        if (base.size() > longest)
            QSKIP("the temporary folder's path is too long for this test");
        const QString path = base + QString(longest - base.size() + extra, u'x');

        LocalServer server;
        const bool listening = server.listen(path);
        LocalSocket client;
        const LocalSocket::Connect connected = client.connectTo(path, QDeadlineTimer(2000));
        if (extra == 0) {
            QVERIFY2(listening, qPrintable(server.errorString()));
            QCOMPARE(connected, LocalSocket::Connect::Connected);
            QVERIFY(acceptOne(server).isOpen());
            return;
        }
        QVERIFY(!listening);
        QCOMPARE(server.error(), ENAMETOOLONG);
        QVERIFY(!server.errorString().isEmpty());
        // Nothing was made under a shortened name.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                 QStringList());
        // No socket can have that path, so nothing listens there.
        QCOMPARE(connected, LocalSocket::Connect::NoListener);
        QCOMPARE(client.error(), ENAMETOOLONG);
        QVERIFY(!client.isOpen());
    }

    void connectOutcomes_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<LocalSocket::Connect>("outcome");
        QTest::newRow("no socket file")
            << QStringLiteral("missing") << LocalSocket::Connect::NoListener;
        QTest::newRow("a socket file left by a listener that is gone")
            << QStringLiteral("stale") << LocalSocket::Connect::NoListener;
        QTest::newRow("a listener")
            << QStringLiteral("listening") << LocalSocket::Connect::Connected;
    }
    void connectOutcomes()
    {
        QFETCH(QString, what);
        QFETCH(LocalSocket::Connect, outcome);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("s"));
        LocalServer server;
        if (what == u"stale") {
            // Bound, then gone without removing its file, as a killed
            // process leaves it.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            QVERIFY(fd >= 0);
            sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            const QByteArray native = QFile::encodeName(path);
            QVERIFY(native.size() < kAddressBytes);
            std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
            QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
            ::close(fd);
            QVERIFY(QFileInfo::exists(path));
        } else if (what == u"listening") {
            QVERIFY(server.listen(path));
        }
        LocalSocket client;
        QCOMPARE(client.connectTo(path, QDeadlineTimer(2000)), outcome);
        QCOMPARE(client.isOpen(), outcome == LocalSocket::Connect::Connected);

        // A listener replaces whatever was left at its path.
        LocalServer next;
        QVERIFY(next.listen(path));
        LocalSocket again;
        QCOMPARE(again.connectTo(path, QDeadlineTimer(2000)), LocalSocket::Connect::Connected);
    }

    void aFullQueueIsWaitedFor()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("s"));
        LocalServer server;
        QVERIFY(server.listen(path));
        // Fill the listener's queue without taking anything from it.
        std::vector<LocalSocket> queued;
        LocalSocket refused;
        for (int i = 0; i < 1000; ++i) {
            LocalSocket client;
            const LocalSocket::Connect outcome = client.connectTo(path, QDeadlineTimer(100));
            if (outcome != LocalSocket::Connect::Connected) {
                // Busy is not the same as nobody there.
                QCOMPARE(outcome, LocalSocket::Connect::Failed);
                QCOMPARE(client.error(), ETIMEDOUT);
                refused = std::move(client);
                break;
            }
            queued.push_back(std::move(client));
        }
        QVERIFY(!queued.empty());
        QCOMPARE(refused.error(), ETIMEDOUT);

        // A start that waits gets in once room is made.
        LocalSocket::Connect outcome = LocalSocket::Connect::Failed;
        LocalSocket patient;
        std::thread waiting([&] { outcome = patient.connectTo(path, QDeadlineTimer(10000)); });
        QTest::qSleep(100);
        QVERIFY(acceptOne(server).isOpen());
        waiting.join();
        QCOMPARE(outcome, LocalSocket::Connect::Connected);
    }

    void endOfStreamComesAfterTheLastBytes()
    {
        // A peer that sends part of a message and closes: its bytes are
        // read, then its end, never a wait for more.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("s"));
        LocalServer server;
        QVERIFY(server.listen(path));
        LocalSocket client;
        QCOMPARE(client.connectTo(path, QDeadlineTimer(2000)), LocalSocket::Connect::Connected);
        LocalSocket peer = acceptOne(server);
        QVERIFY(peer.isOpen());
        QVERIFY(client.writeAll("VYL2 and then", QDeadlineTimer(2000)));
        client.close();
        bool ended = false;
        QCOMPARE(readToEnd(peer, QDeadlineTimer(5000), &ended), QByteArray("VYL2 and then"));
        QVERIFY(ended);
    }

    void writeAll_data()
    {
        QTest::addColumn<bool>("peerReads");
        QTest::newRow("a peer that reads gets every byte, in order") << true;
        QTest::newRow("a peer that never reads: the write stops at its deadline") << false;
    }
    void writeAll()
    {
        QFETCH(bool, peerReads);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("s"));
        LocalServer server;
        QVERIFY(server.listen(path));
        LocalSocket client;
        QCOMPARE(client.connectTo(path, QDeadlineTimer(2000)), LocalSocket::Connect::Connected);
        LocalSocket peer = acceptOne(server);
        QVERIFY(peer.isOpen());
        // Far more than the socket buffers hold, so most of it waits for room.
        QByteArray data(4 * 1024 * 1024, Qt::Uninitialized);
        char *bytes = data.data();
        for (qsizetype i = 0; i < data.size(); ++i)
            bytes[i] = char(i * 7 + i / 4099);

        QByteArray received;
        bool ended = false;
        std::thread reader;
        if (peerReads)
            reader =
                std::thread([&] { received = readToEnd(peer, QDeadlineTimer(30000), &ended); });
        const bool written = client.writeAll(data, QDeadlineTimer(peerReads ? 30000 : 200));
        const int error = client.error();
        client.close();
        if (reader.joinable())
            reader.join();
        if (peerReads) {
            QVERIFY2(written, qPrintable(systemErrorText(error)));
            QVERIFY(ended);
            QCOMPARE(received.size(), data.size());
            QVERIFY(received == data);
        } else {
            QVERIFY(!written);
            QCOMPARE(error, ETIMEDOUT);
        }
    }

    void writingToAPeerThatHasGoneFails()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("s"));
        LocalServer server;
        QVERIFY(server.listen(path));
        LocalSocket client;
        QCOMPARE(client.connectTo(path, QDeadlineTimer(2000)), LocalSocket::Connect::Connected);
        acceptOne(server).close();
        // Several writes: the first may still fit in the buffer before the
        // close is noticed.
        bool written = true;
        for (int i = 0; i < 3 && written; ++i)
            written = client.writeAll(QByteArray(64 * 1024, 'x'), QDeadlineTimer(2000));
        QVERIFY(!written);
        QVERIFY2(client.error() == EPIPE || client.error() == ECONNRESET,
                 qPrintable(client.errorString()));
    }
};

QTEST_GUILESS_MAIN(TestLocalSocket)
#include "tst_localsocket.moc"
