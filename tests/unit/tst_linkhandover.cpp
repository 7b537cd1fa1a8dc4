// A later start's side of the handover, without Qt, against a scripted
// instance: messages dropped by the instance are withdrawn and sent again
// under a new ticket, never taken twice; the wait for a start that holds the
// lock but does not listen yet; and what a start says of a link too long to
// hand over.

#include "instance/LinkHandover.h"
#include "instance/LinkMessage.h"
#include "platform/PrivateFiles.h"
#include "platform/StreamSocket.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <future>
#include <optional>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;

SocketDeadline in(std::chrono::milliseconds ms)
{
    return std::chrono::steady_clock::now() + ms;
}

/// What the scripted instance does with each message, in turn.
enum class Act {
    Drop, ///< reads it and closes without taking it or answering
    Take, ///< takes it by its ticket and answers
};

/// A stand-in for the running instance: listens in `dir` (optionally after a
/// pause) and handles one connection per act of its script.
class ScriptedInstance
{
public:
    struct Message
    {
        std::string ticket;
        QStringList links;
        Removal taken = Removal::Failed; ///< what removing its ticket gave (Take only)
    };

    ScriptedInstance(const std::string &dir, std::vector<Act> script,
                     std::chrono::milliseconds listenAfter = 0ms)
        : m_dir(dir), m_script(std::move(script))
    {
        std::future<void> listening = m_listening.get_future();
        m_thread = std::thread([this, listenAfter] { run(listenAfter); });
        if (listenAfter == 0ms)
            listening.wait(); // a start that comes next finds it listening
    }
    ~ScriptedInstance() { messages(); }

    /// Stops listening once the script has run; the messages it saw, in
    /// order.
    std::vector<Message> messages()
    {
        if (m_thread.joinable()) {
            m_done.set_value();
            m_thread.join();
        }
        return m_messages;
    }

private:
    void run(std::chrono::milliseconds listenAfter)
    {
        std::this_thread::sleep_for(listenAfter);
        StreamListener listener;
        const bool listens =
            listener.listen(handoverFiles::socketPath(m_dir, instanceFiles::kName));
        m_listening.set_value();
        if (!listens)
            return;
        for (const Act act : m_script) {
            StreamSocket client;
            const auto ends = in(5000ms);
            while (!client.isOpen() && std::chrono::steady_clock::now() < ends) {
                client = listener.accept();
                if (!client.isOpen())
                    std::this_thread::sleep_for(5ms);
            }
            LinkMessage::Reader reader(256, 128 * 1024);
            char buffer[4096];
            while (client.isOpen() && reader.state() == LinkMessage::Reader::State::NeedMore) {
                const StreamSocket::Read got = client.read(buffer, sizeof buffer);
                if (got.status == StreamSocket::Read::Status::Data)
                    reader.feed(QByteArrayView(buffer, qsizetype(got.bytes)));
                else if (got.status != StreamSocket::Read::Status::NothingYet ||
                         !client.waitForReadable(ends))
                    break;
            }
            if (reader.state() != LinkMessage::Reader::State::Complete)
                continue; // a start that only looked whether an instance runs
            Message message{reader.ticket().toStdString(), reader.links()};
            if (act == Act::Take) {
                message.taken = privateFiles::removeFile(
                    handoverFiles::ticketPath(m_dir, instanceFiles::kName, message.ticket));
                if (message.taken == Removal::Removed)
                    client.writeAll("K", 1, in(1000ms));
            }
            m_messages.push_back(std::move(message));
        }
        // Still listening: a later connection waits, unread, in the queue.
        m_done.get_future().wait();
    }

    const std::string m_dir;
    const std::vector<Act> m_script;
    std::vector<Message> m_messages;
    std::promise<void> m_listening;
    std::promise<void> m_done;
    std::thread m_thread;
};

HandoverOptions optionsFor(const QTemporaryDir &dir)
{
    HandoverOptions options;
    options.dir = QFile::encodeName(dir.path()).toStdString();
    options.forwardTimeoutMs = 1000;
    options.startupWaitMs = 1000;
    return options;
}

QStringList ticketFiles(const QTemporaryDir &dir)
{
    return QDir(dir.path()).entryList({QStringLiteral("*.ticket-*")}, QDir::Files);
}

} // namespace

Q_DECLARE_METATYPE(Act)
Q_DECLARE_METATYPE(LinkHandover::Result)

class TestLinkHandover : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void droppedMessagesAreWithdrawnNotTakenTwice_data()
    {
        QTest::addColumn<QList<Act>>("script");
        QTest::addColumn<LinkHandover::Result>("result");
        QTest::newRow("taken at once") << QList<Act>{Act::Take} << LinkHandover::Result::Sent;
        QTest::newRow("dropped, then taken under a new ticket")
            << QList<Act>{Act::Drop, Act::Take} << LinkHandover::Result::Sent;
        QTest::newRow("dropped twice, then taken")
            << QList<Act>{Act::Drop, Act::Drop, Act::Take} << LinkHandover::Result::Sent;
        // Then the next message waits unread in the queue until the deadline.
        QTest::newRow("dropped, then never read: not taken")
            << QList<Act>{Act::Drop} << LinkHandover::Result::Failed;
    }
    void droppedMessagesAreWithdrawnNotTakenTwice()
    {
        QFETCH(QList<Act>, script);
        QFETCH(LinkHandover::Result, result);
        QTemporaryDir dir;
        const HandoverOptions options = optionsFor(dir);
        const QStringList links{QStringLiteral("vyre://activate?token=a"), QStringLiteral("ü")};
        ScriptedInstance instance(options.dir, {script.cbegin(), script.cend()});
        LinkHandover handover(options);
        LockFile lock;
        QCOMPARE(handover.handOver({links[0].toStdString(), links[1].toUtf8().toStdString()}, lock),
                 result);
        QVERIFY(!lock.isLocked());
        const std::vector<ScriptedInstance::Message> seen = instance.messages();
        QCOMPARE(int(seen.size()), script.size());
        std::set<std::string> tickets;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            QCOMPARE(seen[i].links, links);
            tickets.insert(seen[i].ticket);
            // A dropped message's ticket was withdrawn by the sender: an
            // instance that came back to it could not take it any more.
            if (script[qsizetype(i)] == Act::Drop)
                QCOMPARE(privateFiles::removeFile(handoverFiles::ticketPath(
                             options.dir, instanceFiles::kName, seen[i].ticket)),
                         Removal::AlreadyGone);
            else
                QCOMPARE(seen[i].taken, Removal::Removed);
        }
        QCOMPARE(tickets.size(), seen.size()); // each try under a ticket of its own
        if (result == LinkHandover::Result::Failed)
            QCOMPARE(handover.error(), "The running VYRE Desktop Runner did not take the links.");
        QCOMPARE(ticketFiles(dir), QStringList());
    }

    void aStartThatHoldsTheLockIsWaitedFor_data()
    {
        QTest::addColumn<int>("listensAfterMs"); // -1: never
        QTest::addColumn<int>("unlocksAfterMs"); // -1: never
        QTest::addColumn<LinkHandover::Result>("result");
        QTest::newRow("it listens soon: the links go to it")
            << 300 << -1 << LinkHandover::Result::Sent;
        QTest::newRow("it gives up the lock: this start may claim it")
            << -1 << 300 << LinkHandover::Result::Free;
        QTest::newRow("it neither listens nor lets go: not taken, after the wait")
            << -1 << -1 << LinkHandover::Result::Failed;
    }
    void aStartThatHoldsTheLockIsWaitedFor()
    {
        QFETCH(int, listensAfterMs);
        QFETCH(int, unlocksAfterMs);
        QFETCH(LinkHandover::Result, result);
        QTemporaryDir dir;
        const HandoverOptions options = optionsFor(dir);
        LockFile starting; // another open of the file: held elsewhere for this start
        QCOMPARE(starting.tryLock(handoverFiles::lockPath(options.dir, instanceFiles::kName)),
                 LockFile::Result::Locked);
        std::optional<ScriptedInstance> instance;
        if (listensAfterMs >= 0)
            instance.emplace(options.dir, std::vector<Act>{Act::Take},
                             std::chrono::milliseconds(listensAfterMs));
        std::thread letGo([&] {
            if (unlocksAfterMs < 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(unlocksAfterMs));
            starting.unlock();
        });
        LinkHandover handover(options);
        LockFile lock;
        QElapsedTimer waited;
        waited.start();
        const LinkHandover::Result got = handover.handOver({"vyre://x"}, lock);
        const qint64 ms = waited.elapsed();
        letGo.join();
        QCOMPARE(got, result);
        QCOMPARE(lock.isLocked(), result == LinkHandover::Result::Free);
        if (result == LinkHandover::Result::Failed) {
            QVERIFY2(ms >= options.startupWaitMs, qPrintable(QString::number(ms)));
            QCOMPARE(handover.error(),
                     "VYRE Desktop Runner is starting or stuck and did not take the links.");
        } else {
            QVERIFY2(ms >= 250 && ms < options.startupWaitMs, qPrintable(QString::number(ms)));
        }
        if (instance) {
            const auto seen = instance->messages();
            QCOMPARE(int(seen.size()), 1);
            QCOMPARE(seen[0].links, QStringList{QStringLiteral("vyre://x")});
        }
    }

    void aLinkTooLongIsNamedByItsStart_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("shown");
        QTest::newRow("the query is never shown")
            << QStringLiteral("vyre://activate?token=secret") << QStringLiteral("vyre://activate…");
        QTest::newRow("a link of 32 characters is shown whole")
            << QString(32, u'a') << QString(32, u'a');
        QTest::newRow("a longer one is cut at 32")
            << QString(33, u'a') << QString(32, u'a') + QStringLiteral("…");
        QTest::newRow("characters of two and three bytes count once")
            << QString(40, u'ü') << QString(32, u'ü') + QStringLiteral("…");
        QTest::newRow("a character above U+FFFF counts twice")
            << QString(30, u'a') + QStringLiteral("\U0001F600b")
            << QString(30, u'a') + QStringLiteral("\U0001F600…");
        QTest::newRow("one cut in half is shown as a replacement character")
            << QString(31, u'a') + QStringLiteral("\U0001F600")
            << QString(31, u'a') + QStringLiteral("\uFFFD…");
    }
    void aLinkTooLongIsNamedByItsStart()
    {
        QFETCH(QString, link);
        QFETCH(QString, shown);
        const QByteArray utf8 = link.toUtf8();
        QCOMPARE(QString::fromUtf8(handoverTexts::notForwarded(utf8.toStdString(), 2, 5, 100)),
                 QStringLiteral("link 3 of 5 (\"%1\", %2 bytes) was not forwarded: the running "
                                "instance takes links of up to 100 bytes.")
                     .arg(shown)
                     .arg(utf8.size()));
    }
};

QTEST_GUILESS_MAIN(TestLinkHandover)
#include "tst_linkhandover.moc"
