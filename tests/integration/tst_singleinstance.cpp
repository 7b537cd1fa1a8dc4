// One instance per user: later starts hand their links over (real processes),
// an answer means taken and no answer means not taken, even with a busy or
// stopped instance, malformed clients are dropped without harm, the folder is
// private.
//
// This executable doubles as the instance helper: with "--instance DIR WAIT
// LINK…" it claims the instance in DIR, prints its role (and "not-forwarded:"
// with the positions of links too long to forward), and as the instance
// prints the links of the next WAIT later starts, one "links:" line each.

#include "instance/SingleInstance.h"
#include "platform/LocalSocket.h"
#include "platform/PrivateFiles.h"
#include "platform/PrivateFolders.h"
#include "platform/posix/FolderRules.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <cerrno>
#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char *roleName(SingleInstance::Role role)
{
    switch (role) {
    case SingleInstance::Role::Primary:
        return "primary";
    case SingleInstance::Role::Forwarded:
        return "forwarded";
    case SingleInstance::Role::ForwardFailed:
        return "forward-failed";
    case SingleInstance::Role::Standalone:
        return "standalone";
    }
    return "?";
}

// Reports through its output and its exit code. 0: all links were handed over, or this was the
// instance and it got its WAIT messages. 3: neither instance nor forwarded. 4: handed over, but
// some links were too long. 5: the instance ran out of time before WAIT messages came.
int instanceHelper(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Drops the program path and "--instance", which leaves DIR at 0, WAIT at 1 and the links from
    // 2 on. value() returns an empty string for a missing position, and toInt() turns that into 0.
    const QStringList args = app.arguments().mid(2);
    SingleInstance::Options options;
    options.dir = args.value(0);
    // Far shorter than the 10 to 20 seconds the tests allow a helper, so one that gets no answer
    // reports it and ends within the test.
    options.forwardTimeoutMs = 1500;
    const int wait = args.value(1).toInt();
    SingleInstance instance(options);
    const SingleInstance::Role role = instance.claim(args.mid(2));
    QTextStream out(stdout);
    // Qt::endl also flushes. Tests wait for this line on the pipe before they stop or kill the
    // helper, so it must not stay in the buffer while the event loop runs.
    out << roleName(role) << Qt::endl;
    if (!instance.notForwarded().isEmpty()) {
        QStringList positions;
        for (int at : instance.notForwarded())
            positions << QString::number(at);
        out << "not-forwarded:" << positions.join(u',') << Qt::endl;
    }
    // A later start ends here with its exit code; only the instance goes on to an event loop.
    if (role != SingleInstance::Role::Primary) {
        if (role != SingleInstance::Role::Forwarded)
            return 3;
        return instance.notForwarded().isEmpty() ? 0 : 4;
    }
    int received = 0;
    // Has to be connected before exec(), because the links are delivered while this thread's event
    // loop runs.
    QObject::connect(&instance, &SingleInstance::linksReceived, [&](const QStringList &links) {
        // The separator is a control character that occurs in none of the tests' links, so the
        // links of one message stay together on one line.
        out << "links:" << links.join(QChar(0x1f)) << Qt::endl;
        // Counts messages, not links. With WAIT 2 the second message ends the loop; with WAIT 0
        // the first one already does, since 1 >= 0.
        if (++received >= wait)
            app.quit();
    });
    // Keeps a helper from outliving a failed test: if the expected starts never come, it ends by
    // itself with code 5.
    QTimer::singleShot(wait > 0 ? 20000 : 60000, &app, [&] { app.exit(5); });
    return app.exec();
}

// Numbers in a message are four bytes, most significant first: 257 becomes 00 00 01 01.
QByteArray u32(quint32 v)
{
    QByteArray out(4, '\0');
    qToBigEndian(v, out.data());
    return out;
}

// Must stay exactly 16 bytes long, because ticketOf() cuts that many out of a message and a
// different length would shift the count that header() puts behind it.
const QByteArray kTicket("0123456789abcdef");

/// The header of a message with `count` links and the ticket kTicket.
QByteArray header(quint32 count)
{
    // 4 bytes of magic, 16 of ticket and 4 of count make 24 bytes. Each link then follows as
    // u32(length) and its bytes, which the callers append themselves so that they can send wrong
    // lengths or stop halfway.
    return QByteArray("VYL2") + kTicket + u32(count);
}

/// The ticket of a message as the instance reads it, or nothing.
QByteArray ticketOf(const QByteArray &message)
{
    // 20 is the magic plus the ticket; the count behind them is not needed. The size check keeps a
    // message that has only partly arrived from giving a shortened ticket.
    return message.startsWith("VYL2") && message.size() >= 20 ? message.mid(4, 16) : QByteArray();
}

/// A raw client for the malformed cases.
struct RawClient
{
    QLocalSocket socket;
    // Collects all that the server has sent, as it may arrive in pieces. It grows only while this
    // thread handles socket events, which is why the tests poll it with QTRY_ macros.
    QByteArray answer;
    // The connection is made before the constructor returns, but a failure is not reported here; a
    // test that depends on it checks socket.state(). The lambda keeps a pointer to this object, so
    // the client has to stay where it was constructed.
    explicit RawClient(const QString &path)
    {
        QObject::connect(&socket, &QLocalSocket::readyRead, [this] { answer += socket.readAll(); });
        socket.connectToServer(path);
        socket.waitForConnected(2000);
    }
    void send(const QByteArray &bytes)
    {
        // write() only fills Qt's buffer and flush() passes on what the system takes without
        // blocking. The rest of a large message leaves later, while the event loop runs.
        socket.write(bytes);
        socket.flush();
    }
    // The state changes when this thread handles the disconnect, so a single check right after
    // sending says nothing; wait for it with QTRY_VERIFY.
    bool closedByServer() const { return socket.state() == QLocalSocket::UnconnectedState; }
};

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

    QString helper() const { return QCoreApplication::applicationFilePath(); }

    // Returns at once, without waiting for the process to start or end. The process belongs to the
    // parent, here the test object. Error output is kept apart, since tests compare standard
    // output word for word and a Qt warning in it would fail them.
    QProcess *startHelper(const QString &dir, int wait, const QStringList &links, QObject *parent)
    {
        auto *p = new QProcess(parent);
        p->setProcessChannelMode(QProcess::SeparateChannels);
        p->start(helper(),
                 QStringList{QStringLiteral("--instance"), dir, QString::number(wait)} + links);
        return p;
    }

    // The read timeout is twice the 5 seconds in which tests expect a bad client to be dropped. A
    // drop seen in that time therefore comes from the message and not from the timeout.
    static SingleInstance::Options optionsFor(const QString &dir)
    {
        SingleInstance::Options o;
        o.dir = dir;
        o.readTimeoutMs = 10000;
        return o;
    }

private Q_SLOTS:
    void secondStartForwardsItsLinks_data()
    {
        QTest::addColumn<QStringList>("links");
        QTest::newRow("one pairing link")
            << QStringList{"vyre://activate?token=abc&device=d1&txn=t1"};
        // The empty string and the quoting characters must survive both the argument list and the
        // message. No shell is involved, so $HOME and the backquotes arrive unexpanded.
        QTest::newRow("several, in order, any text")
            << QStringList{"vyre://activate?token=1", "not a link at all", "",
                           "ünï ✓ — \"quoted\" 'x' $HOME `id`", "vyre://activate?token=2"};
        QTest::newRow("none: the user started it again") << QStringList{};
    }
    void secondStartForwardsItsLinks()
    {
        QFETCH(QStringList, links);
        QTemporaryDir dir;
        SingleInstance primary(optionsFor(dir.path()));
        QCOMPARE(primary.claim({QStringLiteral("own link")}), SingleInstance::Role::Primary);
        QSignalSpy received(&primary, &SingleInstance::linksReceived);

        QProcess *second = startHelper(dir.path(), 0, links, this);
        // QTRY_ runs this thread's event loop while it polls, and the links need that loop to be
        // delivered. A plain waitForFinished() would leave the spy empty.
        QTRY_COMPARE_WITH_TIMEOUT(second->state(), QProcess::NotRunning, 10000);
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        // The exact match also rules out a "not-forwarded:" line.
        QCOMPARE(second->readAllStandardOutput().trimmed(), QByteArray("forwarded"));
        // Holds for the row without links too: a start that has nothing to hand over still sends
        // one message, which arrives as one signal with an empty list.
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.at(0).at(0).toStringList(), links);
    }

    // A message holds at most 256 links, so 300 need two.
    void manyLinksGoOverInBatches()
    {
        QTemporaryDir dir;
        SingleInstance::Options options = optionsFor(dir.path());
        SingleInstance primary(options);
        QCOMPARE(primary.claim({}), SingleInstance::Role::Primary);
        QSignalSpy received(&primary, &SingleInstance::linksReceived);
        QStringList links;
        for (int i = 0; i < 300; ++i)
            links << QStringLiteral("vyre://activate?token=%1").arg(i);
        QProcess *second = startHelper(dir.path(), 0, links, this);
        QTRY_COMPARE_WITH_TIMEOUT(second->state(), QProcess::NotRunning, 10000);
        QCOMPARE(second->exitCode(), 0);
        QTRY_COMPARE(received.size(), 2);
        // Joining the two lists in order of arrival checks that no link is lost, doubled or moved
        // at the boundary, without fixing where that boundary lies.
        QCOMPARE(received.at(0).at(0).toStringList() + received.at(1).at(0).toStringList(), links);
    }

    void longLinks_data()
    {
        QTest::addColumn<QStringList>("links");
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QList<int>>("notForwarded");
        // One argument can hold 128 KiB less its terminating zero byte.
        const QString longest =
            QStringLiteral("vyre://activate?token=") + QString(128 * 1024 - 1 - 22, u'a');
        // 65537 characters become 131074 bytes, 2 more than the limit of 131072. Counted in
        // characters the link would pass, so this row also checks that the limit is applied to the
        // encoded length.
        const QString tooLong = QString(64 * 1024 + 1, QChar(0x00FC)); // 2 bytes each in UTF-8
        // The prefix is 22 characters long, which makes the longest link 131071 bytes: one below
        // the limit for a link in a message.
        QTest::newRow("a link as long as one argument can be is forwarded")
            << QStringList{QStringLiteral("first"), longest, QStringLiteral("last")}
            << QStringList{QStringLiteral("first"), longest, QStringLiteral("last")}
            << QList<int>{};
        QTest::newRow("a longer link is named and the others still go")
            << QStringList{QStringLiteral("first"), tooLong, QStringLiteral("last")}
            << QStringList{QStringLiteral("first"), QStringLiteral("last")} << QList<int>{1};
        // The role is still "forwarded" here, although no message goes out; the positions are what
        // tells the caller that nothing arrived.
        QTest::newRow("when every link is too long nothing is sent")
            << QStringList{tooLong, tooLong} << QStringList{} << QList<int>{0, 1};
    }
    void longLinks()
    {
        QFETCH(QStringList, links);
        QFETCH(QStringList, taken);
        QFETCH(QList<int>, notForwarded);
        QTemporaryDir dir;
        SingleInstance primary(optionsFor(dir.path()));
        QCOMPARE(primary.claim({}), SingleInstance::Role::Primary);
        QSignalSpy received(&primary, &SingleInstance::linksReceived);
        // The later start in this process: the instance answers from its own
        // thread while this one waits in claim().
        SingleInstance later(optionsFor(dir.path()));
        QCOMPARE(later.claim(links), SingleInstance::Role::Forwarded);
        // Positions count in the list given to claim(), not in what was sent: with the long link
        // in the middle the answer is 1.
        QCOMPARE(later.notForwarded(), notForwarded);
        if (taken.isEmpty()) {
            // That nothing arrives cannot be polled for, so the event loop gets some time in which
            // a wrong message would show up.
            QTest::qWait(200);
            QCOMPARE(received.size(), 0); // not even an empty message that opens the panel
        } else {
            QTRY_COMPARE(received.size(), 1);
            QCOMPARE(received.at(0).at(0).toStringList(), taken);
        }
    }

    // Checks that taking links does not depend on the instance's main thread. The six starts run
    // at the same time, and the answers must come while that thread handles no events at all.
    void busyMainThreadStillTakesLinks()
    {
        QTemporaryDir dir;
        SingleInstance primary(optionsFor(dir.path()));
        QCOMPARE(primary.claim({}), SingleInstance::Role::Primary);
        QSignalSpy received(&primary, &SingleInstance::linksReceived);
        QList<QProcess *> starts;
        QList<QStringList> sent;
        for (int i = 0; i < 6; ++i) {
            sent << QStringList{QStringLiteral("start %1 link a").arg(i),
                                QStringLiteral("start %1 link b").arg(i),
                                QStringLiteral("start %1 link c").arg(i)};
            starts << startHelper(dir.path(), 0, sent.last(), this);
        }
        // The main thread is busy (here: blocked in waiting) for far longer
        // than the later starts' 1.5 s patience; they are answered all the same.
        for (QProcess *p : starts) {
            // Deliberately not a QTRY_ macro: waitForFinished() does not run this thread's event
            // loop, so nothing can reach the spy during the wait.
            QVERIFY(p->waitForFinished(20000));
            QCOMPARE(p->exitCode(), 0);
            QCOMPARE(p->readAllStandardOutput().trimmed(), QByteArray("forwarded"));
        }
        QCOMPARE(received.size(), 0); // the main thread has not run yet
        // The messages were only queued so far; polling now runs the loop and they come out.
        QTRY_COMPARE(received.size(), starts.size());
        // The six starts race, so the order of their messages is open. That is why the lists are
        // counted below and not compared by position.
        QList<QStringList> got;
        for (const auto &signal : received)
            got << signal.at(0).toStringList();
        // Each start's links arrive once, whole and in order.
        for (const QStringList &links : sent)
            QCOMPARE(got.count(links), 1);
    }

    // Holding delays only the signals. The later starts are told "forwarded" at once, so the
    // instance must keep what it has acknowledged until releaseLinks().
    void holdKeepsLinksInOrder()
    {
        QTemporaryDir dir;
        SingleInstance primary(optionsFor(dir.path()));
        // Called before claim(), so that no link can slip through between becoming the instance
        // and holding.
        primary.holdLinks();
        QCOMPARE(primary.claim({}), SingleInstance::Role::Primary);
        QSignalSpy received(&primary, &SingleInstance::linksReceived);
        for (int i = 0; i < 3; ++i) {
            SingleInstance later(optionsFor(dir.path()));
            QCOMPARE(later.claim({QString::number(i)}), SingleInstance::Role::Forwarded);
        }
        // Runs the event loop, so that links which were not held back would be seen.
        QTest::qWait(100);
        QCOMPARE(received.size(), 0);
        primary.releaseLinks();
        // Checked without polling: releaseLinks() has to emit everything it kept, oldest first,
        // before it returns.
        QCOMPARE(received.size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(received.at(i).at(0).toStringList(), QStringList{QString::number(i)});
    }

    void stoppedInstanceNeverActsOnLinksItDidNotTake()
    {
        QTemporaryDir dir;
        // WAIT is 2, one for each start that should succeed. If the refused message were acted on,
        // it would use up one of the two and its link would appear in the output.
        QProcess *first = startHelper(dir.path(), 2, {}, this);
        // The role line shows that the claim is done. Stopping the process earlier could leave it
        // without a socket to connect to.
        QVERIFY(first->waitForReadyRead(10000));
        QCOMPARE(first->readLine().trimmed(), QByteArray("primary"));

        // While the instance is stopped, a later start connects, sends, gets
        // no answer and reports that its links were not taken.
        QCOMPARE(::kill(pid_t(first->processId()), SIGSTOP), 0);
        QProcess *refused =
            startHelper(dir.path(), 0, {QStringLiteral("sent while stopped")}, this);
        QVERIFY(refused->waitForFinished(15000));
        QCOMPARE(refused->readAllStandardOutput().trimmed(), QByteArray("forward-failed"));
        QCOMPARE(refused->exitCode(), 3);
        QCOMPARE(::kill(pid_t(first->processId()), SIGCONT), 0);

        // Resumed, it reads that message but does not act on it: only the
        // links of the next two starts come through.
        for (const QString &link : {QStringLiteral("after 1"), QStringLiteral("after 2")}) {
            QProcess *later = startHelper(dir.path(), 0, {link}, this);
            QVERIFY(later->waitForFinished(15000));
            QCOMPARE(later->exitCode(), 0);
        }
        QVERIFY(first->waitForFinished(15000));
        QCOMPARE(first->exitCode(), 0);
        // The "primary" line was read above, so only the link lines are left.
        QCOMPARE(first->readAllStandardOutput().trimmed(),
                 QByteArray("links:after 1\nlinks:after 2"));
        // Neither the withdrawn ticket nor the two taken ones may remain as files.
        QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("*.ticket-*")}, QDir::Files),
                 QStringList());
    }

    // All processes get the same arguments, as nobody knows which will win. Whichever becomes the
    // instance waits for the other three, and each of those must find it even though it may still
    // be starting up.
    void onlyOneOfSimultaneousStartsBecomesTheInstance()
    {
        QTemporaryDir dir;
        constexpr int starts = 4;
        QList<QProcess *> processes;
        for (int i = 0; i < starts; ++i)
            processes << startHelper(dir.path(), starts - 1, {QStringLiteral("link-%1").arg(i)},
                                     this);
        for (QProcess *p : processes)
            QTRY_COMPARE_WITH_TIMEOUT(p->state(), QProcess::NotRunning, 20000);
        int primaries = 0;
        QStringList forwarded;
        for (QProcess *p : processes) {
            // 0 means something different by role: the instance has received three messages, the
            // others have handed theirs over.
            QCOMPARE(p->exitCode(), 0);
            const QList<QByteArray> lines = p->readAllStandardOutput().trimmed().split('\n');
            if (lines.first() == "primary") {
                ++primaries;
                for (const QByteArray &line : lines.mid(1)) {
                    QVERIFY(line.startsWith("links:"));
                    // Skips the 6 characters of "links:". Each start sends a single link, so the
                    // rest of the line is that link.
                    forwarded << QString::fromUtf8(line.mid(6));
                }
            } else {
                QCOMPARE(lines, QList<QByteArray>{"forwarded"});
            }
        }
        QCOMPARE(primaries, 1);
        QCOMPARE(forwarded.size(), starts - 1);
        forwarded.sort();
        // A set drops duplicates, so three entries mean three different links and none delivered
        // twice.
        QCOMPARE(QSet<QString>(forwarded.begin(), forwarded.end()).size(), starts - 1);
    }

    // What counts is whether a process still holds the lock, not whether the files exist. The next
    // start has to get past both leftovers and then be reachable under the same socket path.
    void deadInstanceIsReplaced()
    {
        QTemporaryDir dir;
        QProcess *first = startHelper(dir.path(), 1, {}, this);
        QVERIFY(first->waitForReadyRead(10000));
        QCOMPARE(first->readLine().trimmed(), QByteArray("primary"));
        // kill() sends SIGKILL, so no destructor gets the chance to clean up.
        first->kill(); // leaves its socket file and lock file behind
        QVERIFY(first->waitForFinished(5000));
        // Makes sure there really is a leftover; without it the test would pass just as well in an
        // empty folder.
        QVERIFY(QFileInfo::exists(QDir(dir.path()).filePath("vyre-runner.lock")));

        SingleInstance next(optionsFor(dir.path()));
        QCOMPARE(next.claim({}), SingleInstance::Role::Primary);
        QSignalSpy received(&next, &SingleInstance::linksReceived);
        QProcess *later = startHelper(dir.path(), 0, {QStringLiteral("after")}, this);
        QTRY_COMPARE_WITH_TIMEOUT(later->state(), QProcess::NotRunning, 10000);
        QCOMPARE(later->exitCode(), 0);
        QCOMPARE(received.size(), 1);
    }

    void fileLockIsExclusiveUntilReleased()
    {
        QTemporaryDir dir;
        const QString path = QDir(dir.path()).filePath(QStringLiteral("x.lock"));
        const std::string nativePath = QFile::encodeName(path).toStdString();
        LockFile first;
        LockFile second;
        QCOMPARE(first.tryLock(nativePath), LockFile::Result::Locked);
        QCOMPARE(QFileInfo(path).permissions() &
                     ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                 QFileDevice::Permissions());
        // Another open of the same file, as another process would make it.
        QCOMPARE(second.tryLock(nativePath), LockFile::Result::HeldElsewhere);
        QVERIFY(!second.isLocked());
        first.unlock();
        QCOMPARE(second.tryLock(nativePath), LockFile::Result::Locked);
        QCOMPARE(first.tryLock(nativePath), LockFile::Result::HeldElsewhere);

        LockFile nowhere;
        QCOMPARE(nowhere.tryLock(
                     QFile::encodeName(QDir(dir.path()).filePath(QStringLiteral("missing/x.lock")))
                         .toStdString()),
                 LockFile::Result::Failed);
        QCOMPARE(nowhere.error(), ENOENT);
    }

    void anAnswerLateOrMissingFollowsTheTicket_data()
    {
        QTest::addColumn<bool>("takesTicket");
        QTest::addColumn<QByteArray>("role");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("an instance that never takes the links: not taken, and withdrawn")
            << false << QByteArray("forward-failed") << 3;
        QTest::newRow("an instance that took the links but answers too late: taken")
            << true << QByteArray("forwarded") << 0;
    }
    // The ticket file decides when no answer comes. The sender tries to withdraw it: if it is
    // still there, the links were not taken and never will be; if it is gone, the receiver has
    // taken them and the missing answer does not matter.
    void anAnswerLateOrMissingFollowsTheTicket()
    {
        // A server that reads the message and never answers; it may take the
        // sender's ticket first, as a stopped instance would have done.
        QFETCH(bool, takesTicket);
        QFETCH(QByteArray, role);
        QFETCH(int, exitCode);
        QTemporaryDir dir;
        // Only listens at the socket path and holds no lock, which is enough for the helper to
        // connect and send.
        QLocalServer mute;
        QVERIFY(mute.listen(QDir(dir.path()).filePath("vyre-runner.socket")));
        QList<QLocalSocket *> held;
        QList<Removal> removals;
        connect(&mute, &QLocalServer::newConnection, this, [&] {
            QLocalSocket *socket = mute.nextPendingConnection();
            held << socket;
            connect(socket, &QLocalSocket::readyRead, this, [&, socket] {
                // peek() leaves the bytes in the socket, so every readyRead sees the message from
                // its start and the ticket is found even if it came in pieces. 64 bytes are more
                // than the 20 needed.
                const QByteArray ticket = ticketOf(socket->peek(64));
                // More data may bring another readyRead; the ticket is removed at the first
                // complete one and not tried again.
                if (takesTicket && !ticket.isEmpty() && removals.isEmpty())
                    removals << removeFile(QDir(dir.path())
                                               .filePath(QStringLiteral("vyre-runner.ticket-") +
                                                         QString::fromLatin1(ticket.toHex())));
            });
        });
        QProcess *later = startHelper(dir.path(), 0, {QStringLiteral("x")}, this);
        // The silent server lives in this thread, so the wait has to run the event loop for it to
        // accept and read.
        QTRY_COMPARE_WITH_TIMEOUT(later->state(), QProcess::NotRunning, 15000);
        QCOMPARE(later->readAllStandardOutput().trimmed(), role);
        QCOMPARE(later->exitCode(), exitCode);
        // One connection only: the helper does not send its links again after the missing answer.
        QCOMPARE(held.size(), 1);
        if (takesTicket)
            QCOMPARE(removals, QList<Removal>{Removal::Removed});
        // Either way no ticket is left behind.
        QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("*.ticket-*")}, QDir::Files),
                 QStringList());
    }

    // A ticket is a file that the sender creates and the instance removes when it takes the
    // message. Since a file can be removed only once, a message can be acted on only once, however
    // often it is sent.
    void aMessageIsTakenOnlyWithItsTicket()
    {
        QTemporaryDir dir;
        SingleInstance primary(optionsFor(dir.path()));
        QCOMPARE(primary.claim({}), SingleInstance::Role::Primary);
        QSignalSpy received(&primary, &SingleInstance::linksReceived);
        const QByteArray message = SingleInstance::encodeMessage(kTicket, {QStringLiteral("once")});

        // No ticket file: the sender withdrew (or never made one).
        RawClient withdrawn(primary.socketPath());
        withdrawn.send(message);
        QTRY_VERIFY_WITH_TIMEOUT(withdrawn.closedByServer(), 5000);
        QCOMPARE(withdrawn.answer, QByteArray());

        // With the ticket: taken once; the same message again is not taken.
        QVERIFY(createPrivateFile(primary.ticketPath(kTicket)));
        RawClient first(primary.socketPath());
        first.send(message);
        // "K" is the whole acknowledgement. It is compared exactly, so anything sent besides it
        // would fail as well.
        QTRY_COMPARE(first.answer, QByteArray("K"));
        // Byte for byte the same message, but its ticket was used up by the first client, so it
        // ends like the withdrawn one.
        RawClient replay(primary.socketPath());
        replay.send(message);
        QTRY_VERIFY_WITH_TIMEOUT(replay.closedByServer(), 5000);
        QCOMPARE(replay.answer, QByteArray());
        // Gives a wrong second delivery time to arrive before the count is checked.
        QTest::qWait(50);
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.at(0).at(0).toStringList(), QStringList{"once"});
    }

    void malformedClientsAreDropped_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("garbage") << QByteArray("GET / HTTP/1.1\r\n\r\n");
        // Correct in everything but the fourth byte, so nothing else can be the reason for the
        // drop.
        QTest::newRow("wrong magic") << QByteArray("VYL1") + kTicket + u32(0);
        // One above the limit of 256. No link follows, so the drop has to come from the count
        // itself and not from waiting for more.
        QTest::newRow("too many links") << header(257);
        QTest::newRow("huge count") << header(0xFFFFFFFFu);
        QTest::newRow("oversized length") << header(1) + u32(0xFFFFFFFFu);
        // The limit is 131072 and this length is 131073. The link's bytes are never sent, so it
        // must be refused as soon as its length is read.
        QTest::newRow("just over the cap") << header(1) + u32(128 * 1024 + 1);
        // C3 begins a two-byte character, but 28 cannot continue one.
        QTest::newRow("not UTF-8") << header(1) + u32(2) + QByteArray("\xC3\x28");
        // The first link is valid. A fault in the second must still drop the whole message,
        // without delivering the "a".
        QTest::newRow("second link bad") << header(2) + u32(1) + "a" + u32(1) + "\xFF";
    }
    void malformedClientsAreDropped()
    {
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        SingleInstance primary(optionsFor(dir.path())); // read timeout 10 s: drops must come sooner
        QCOMPARE(primary.claim({}), SingleInstance::Role::Primary);
        QSignalSpy received(&primary, &SingleInstance::linksReceived);
        RawClient bad(primary.socketPath());
        // Makes sure the later disconnect is the instance's answer to the bytes and not a
        // connection that never existed.
        QCOMPARE(bad.socket.state(), QLocalSocket::ConnectedState);
        // With its ticket in place, a missing ticket cannot be what gets the message dropped.
        QVERIFY(createPrivateFile(primary.ticketPath(kTicket)));
        bad.send(bytes);
        QTRY_VERIFY_WITH_TIMEOUT(bad.closedByServer(), 5000);
        QCOMPARE(bad.answer, QByteArray()); // no acknowledgement
        QCOMPARE(received.size(), 0);

        // The instance still serves a good client.
        QVERIFY(QFile::remove(primary.ticketPath(kTicket)));
        RawClient good(primary.socketPath());
        // Another 16 bytes, so that this client shares nothing with the bad one.
        const QByteArray ticket("fedcba9876543210");
        QVERIFY(createPrivateFile(primary.ticketPath(ticket)));
        good.send(SingleInstance::encodeMessage(ticket, {QStringLiteral("ok")}));
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.at(0).at(0).toStringList(), QStringList{"ok"});
        QTRY_COMPARE(good.answer, QByteArray("K"));
        QVERIFY(!QFileInfo::exists(primary.ticketPath(ticket))); // taken
    }

    // Counterpart to the rows that are one too high: both limits are reached in the same message,
    // and it must be taken.
    void exactCapsAreAccepted()
    {
        QTemporaryDir dir;
        SingleInstance primary(optionsFor(dir.path()));
        QCOMPARE(primary.claim({}), SingleInstance::Role::Primary);
        QSignalSpy received(&primary, &SingleInstance::linksReceived);
        // 256 links, of which the first has the full 131072 bytes and the rest are empty. With the
        // 24 bytes of header and 4 for each length that makes 132120 bytes, which may well arrive
        // in several pieces and must be put together.
        QStringList links(256, QString());
        links[0] = QString(128 * 1024, u'a');
        RawClient client(primary.socketPath());
        QVERIFY(createPrivateFile(primary.ticketPath(kTicket)));
        client.send(SingleInstance::encodeMessage(kTicket, links));
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.at(0).at(0).toStringList(), links);
    }

    void slowClientsDoNotBlockOthers()
    {
        QTemporaryDir dir;
        SingleInstance::Options options = optionsFor(dir.path());
        // Short, so that the two hanging clients are dropped within the test.
        options.readTimeoutMs = 500;
        SingleInstance primary(options);
        QCOMPARE(primary.claim({}), SingleInstance::Role::Primary);
        QSignalSpy received(&primary, &SingleInstance::linksReceived);

        RawClient halfSent(primary.socketPath());
        // Announces 10 bytes and sends 3, so the instance has to go on waiting for the other 7.
        halfSent.send(header(1) + u32(10) + "abc"); // and then nothing
        // Sends nothing at all, which shows that the timeout does not need a first byte to start.
        RawClient silent(primary.socketPath());

        // A later start is served while the other two hang.
        QProcess *later = startHelper(dir.path(), 0, {QStringLiteral("served")}, this);
        QTRY_COMPARE_WITH_TIMEOUT(later->state(), QProcess::NotRunning, 10000);
        QCOMPARE(later->exitCode(), 0);
        QCOMPARE(received.size(), 1);

        QTRY_VERIFY_WITH_TIMEOUT(halfSent.closedByServer(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(silent.closedByServer(), 5000);
        // Still just the helper's message: the half-sent one is thrown away and not delivered in
        // part.
        QCOMPARE(received.size(), 1);
    }

    // When full, the oldest client goes, not the newest.
    void whenFullTheOldestClientGoes()
    {
        QTemporaryDir dir;
        SingleInstance::Options options = optionsFor(dir.path());
        options.maxPendingClients = 2;
        options.firstByteTimeoutMs = 10000;
        SingleInstance primary(options);
        QCOMPARE(primary.claim({}), SingleInstance::Role::Primary);
        RawClient a(primary.socketPath());
        QTest::qWait(50);
        RawClient b(primary.socketPath());
        QTest::qWait(50);
        RawClient c(primary.socketPath());
        QTRY_VERIFY_WITH_TIMEOUT(a.closedByServer(), 5000);
        QVERIFY(!b.closedByServer());
        QVERIFY(!c.closedByServer());
    }

    // A client that has sent nothing gets a short while only; one that has
    // begun its message gets the whole read time.
    void aSilentClientGoesSoon()
    {
        QTemporaryDir dir;
        SingleInstance::Options options = optionsFor(dir.path()); // read timeout 10 s
        options.firstByteTimeoutMs = 200;
        SingleInstance primary(options);
        QCOMPARE(primary.claim({}), SingleInstance::Role::Primary);
        RawClient halfSent(primary.socketPath());
        halfSent.send(header(1) + u32(10) + "abc");
        RawClient silent(primary.socketPath());
        QTRY_VERIFY_WITH_TIMEOUT(silent.closedByServer(), 5000);
        QVERIFY(!halfSent.closedByServer());
    }

    // Idle and half-sent clients filling every place never shut a start
    // out: it is served within its own deadline.
    void incompleteClientsNeverShutAStartOut_data()
    {
        QTest::addColumn<QByteArray>("sent"); // what each of the others sends
        QTest::newRow("16 that send nothing") << QByteArray();
        QTest::newRow("16 with part of a message") << header(1) + u32(10) + "abc";
    }
    void incompleteClientsNeverShutAStartOut()
    {
        QFETCH(QByteArray, sent);
        QTemporaryDir dir;
        SingleInstance::Options options = optionsFor(dir.path()); // read timeout 10 s
        options.firstByteTimeoutMs = 10000; // they keep their places for the whole test
        SingleInstance primary(options);
        QCOMPARE(primary.claim({}), SingleInstance::Role::Primary);
        QSignalSpy received(&primary, &SingleInstance::linksReceived);
        std::vector<std::unique_ptr<RawClient>> others;
        for (int i = 0; i < options.maxPendingClients; ++i) {
            others.push_back(std::make_unique<RawClient>(primary.socketPath()));
            if (!sent.isEmpty())
                others.back()->send(sent);
        }
        QTest::qWait(100); // all of them have their places

        QProcess *later = startHelper(dir.path(), 0, {QStringLiteral("served")}, this);
        QTRY_COMPARE_WITH_TIMEOUT(later->state(), QProcess::NotRunning, 10000);
        QCOMPARE(later->exitCode(), 0);
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.at(0).at(0).toStringList(), QStringList{"served"});
    }

    void aClientThatClosesFreesItsPlace_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("taken");
        QTest::newRow("closed in the middle of its message")
            << header(1) + u32(10) + "abc" << QStringList{};
        // The answer then goes to a peer that has gone, which must not end
        // the instance's process.
        QTest::newRow("closed right after a whole message")
            << SingleInstance::encodeMessage(kTicket, {QStringLiteral("sent, then gone")})
            << QStringList{QStringLiteral("sent, then gone")};
    }
    void aClientThatClosesFreesItsPlace()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, taken);
        // With the default action, writing to a closed socket ends the process unless the writer
        // prevents the signal. Here that would end the whole test run, so a mistake cannot go
        // unnoticed.
        std::signal(SIGPIPE, SIG_DFL); // as in the application
        QTemporaryDir dir;
        SingleInstance::Options options = optionsFor(dir.path()); // read timeout 10 s
        // With a single place, the next client can be served only after the one that left has been
        // cleared away.
        options.maxPendingClients = 1;
        SingleInstance primary(options);
        QCOMPARE(primary.claim({}), SingleInstance::Role::Primary);
        QSignalSpy received(&primary, &SingleInstance::linksReceived);
        QVERIFY(createPrivateFile(primary.ticketPath(kTicket)));
        {
            // Blocking calls, so all bytes are handed over before the end of the block closes the
            // socket.
            LocalSocket gone;
            QCOMPARE(gone.connectTo(primary.socketPath(), QDeadlineTimer(2000)),
                     LocalSocket::Connect::Connected);
            QVERIFY(gone.writeAll(bytes, QDeadlineTimer(2000)));
        }
        if (!taken.isEmpty()) {
            // The message counts although its sender has gone: it was complete and its ticket was
            // there.
            QTRY_COMPARE(received.size(), 1);
            QCOMPARE(received.at(0).at(0).toStringList(), taken);
        }

        // Its place is free long before its read deadline: the only one there
        // is goes to the next client.
        const QByteArray ticket("fedcba9876543210");
        QVERIFY(createPrivateFile(primary.ticketPath(ticket)));
        RawClient next(primary.socketPath());
        next.send(SingleInstance::encodeMessage(ticket, {QStringLiteral("next")}));
        // 5 seconds is half the read timeout, so a place that is freed only by that timeout comes
        // too late.
        QTRY_COMPARE_WITH_TIMEOUT(next.answer, QByteArray("K"), 5000);
        // A message cut off in the middle adds nothing, so one signal is expected in that row and
        // two in the other.
        QTRY_COMPARE(received.size(), taken.isEmpty() ? 1 : 2);
        QCOMPARE(received.last().at(0).toStringList(), QStringList{"next"});
    }

    void socketIsForThisUserOnly()
    {
        QTemporaryDir dir;
        SingleInstance primary(optionsFor(dir.path()));
        QCOMPARE(primary.claim({}), SingleInstance::Role::Primary);
        struct stat st = {};
        // lstat() does not follow links, so it is the entry at the path itself that must be the
        // socket.
        QCOMPARE(lstat(QFile::encodeName(primary.socketPath()).constData(), &st), 0);
        QVERIFY(S_ISSOCK(st.st_mode));
        // 077 covers all rights of group and others; none of them may be set.
        QCOMPARE(st.st_mode & 077, 0u);
        QCOMPARE(st.st_uid, geteuid());
    }

    // Others may read and enter this folder, so nothing in it may be relied on to pick an
    // instance. The start runs alone, gives a reason and creates no socket there.
    void notPrivateFolderRunsAlone()
    {
        QTemporaryDir dir;
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                      QFile::ExeOwner | QFile::ReadOther |
                                                      QFile::ExeOther));
        SingleInstance instance(optionsFor(dir.path()));
        QCOMPARE(instance.claim({}), SingleInstance::Role::Standalone);
        QVERIFY(!instance.errorString().isEmpty());
        QVERIFY(!QFileInfo::exists(QDir(dir.path()).filePath("vyre-runner.socket")));
    }

    // A folder whose socket path no socket address can hold: every start runs
    // on its own at once and says why; none waits for one that cannot listen.
    void socketPathTooLongRunsAlone()
    {
        QTemporaryDir base;
        // The 120 letters alone exceed the 107 bytes that fit, whatever the temporary folder is
        // called.
        const QString dir = base.path() + u'/' + QString(120, u'd');
        QVERIFY(QDir().mkpath(dir));
        // Makes the folder private, so that its path length is the only reason left to run alone.
        QVERIFY(QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        SingleInstance::Options options = optionsFor(dir);
        options.startupWaitMs = 60'000; // far beyond the test's own patience
        const QString why = QStringLiteral("The instance socket path %1 is too long for a socket "
                                           "address (at most 107 bytes); running on its own.")
                                .arg(QDir(dir).filePath(QStringLiteral("vyre-runner.socket")));
        SingleInstance first(options);
        QCOMPARE(first.claim({QStringLiteral("first")}), SingleInstance::Role::Standalone);
        QCOMPARE(first.errorString(), why);
        // The first object still exists, so the second would have something to wait for if the
        // first had kept the lock in a way that suggests a running instance.
        SingleInstance second(options);
        QCOMPARE(second.claim({QStringLiteral("second")}), SingleInstance::Role::Standalone);
        QCOMPARE(second.errorString(), why);
        // This list is for links that are too long, not for links that had nowhere to go.
        QVERIFY(second.notForwarded().isEmpty());
    }

    // Goes through the choice in order: the given folder if it is private, else the fallback under
    // the cache folder, else nothing. The fallback has two levels, and both have to be real
    // folders of this user with mode 0700.
    void runtimeFolder()
    {
        QTemporaryDir base;
        const QString cache = QDir(base.path()).filePath("cache");
        const QString app = cache + "/vyre-runner";
        const QString fallback = app + "/run";
        auto mode = [](const QString &path) {
            struct stat st = {};
            // A path that cannot be examined gives all bits set, which equals no mode, so a
            // missing folder fails the comparison.
            return lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 0777 : ~0u;
        };
        const RuntimeFolder expectedFallback{fallback, true};
        auto is = [](const std::optional<RuntimeFolder> &got, const RuntimeFolder &want) {
            return got && got->path == want.path && got->fallback == want.fallback;
        };

        // A proper XDG_RUNTIME_DIR is used as it is.
        QTemporaryDir xdg; // created 0700
        QVERIFY(is(privateRuntimeDir(QFile::encodeName(xdg.path()), cache),
                   RuntimeFolder{xdg.path(), false}));
        // The fallback must not be created when it is not needed.
        QVERIFY(!QFileInfo::exists(app));

        // Unusable ones fall back to a private folder in the user's cache
        // folder, which is created with both levels for this user only.
        const QString open = QDir(base.path()).filePath("open");
        QVERIFY(QDir().mkpath(open));
        QVERIFY(QFile::setPermissions(open, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ReadGroup | QFile::ExeGroup));
        // A symbolic link is refused too, also written with a trailing slash
        // (which would check the folder it leads to instead).
        const QString link = QDir(base.path()).filePath("link");
        QVERIFY(QFile::link(xdg.path(), link));
        // In order: not set, relative, open to the group, not there, a link, and the same link
        // with a slash.
        for (const QByteArray &bad :
             {QByteArray(), QByteArray("relative/dir"), QFile::encodeName(open),
              QFile::encodeName(base.path() + "/missing"), QFile::encodeName(link),
              QFile::encodeName(link + "/")}) {
            QVERIFY(is(privateRuntimeDir(bad, cache), expectedFallback));
            QVERIFY(isPrivateDirectory(fallback));
            QCOMPARE(mode(app), 0700u);
        }

        // Existing levels of ours that others could enter are narrowed.
        QVERIFY(chmod(QFile::encodeName(fallback).constData(), 0755) == 0);
        QVERIFY(chmod(QFile::encodeName(app).constData(), 0775) == 0);
        QVERIFY(is(privateRuntimeDir(QByteArray(), cache), expectedFallback));
        QCOMPARE(mode(fallback), 0700u);
        QCOMPARE(mode(app), 0700u);

        // A symbolic link in place of either level is refused, and so is a file.
        for (const QString &level : {fallback, app}) {
            QVERIFY(QDir(level).removeRecursively());
            QVERIFY(QFile::link(xdg.path(), level));
            QCOMPARE(privateRuntimeDir(QByteArray(), cache), std::nullopt);
            // Removes the link itself; the folder it leads to stays.
            QVERIFY(QFile::remove(level));
            QFile file(level);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
            QCOMPARE(privateRuntimeDir(QByteArray(), cache), std::nullopt);
            QVERIFY(QFile::remove(level));
            QVERIFY(is(privateRuntimeDir(QByteArray(), cache), expectedFallback));
        }

        // A level owned by someone else is refused (needs root to set up).
        if (geteuid() == 0) {
            for (const QString &level : {fallback, app}) {
                QVERIFY(chown(QFile::encodeName(level).constData(), 65534, 65534) == 0);
                QCOMPARE(privateRuntimeDir(QByteArray(), cache), std::nullopt);
                // Given back at once, or the next round would be refused because of this level and
                // not its own.
                QVERIFY(chown(QFile::encodeName(level).constData(), 0, 0) == 0);
            }
        }

        // A relative cache folder is never used.
        QCOMPARE(privateRuntimeDir(QByteArray(), QStringLiteral("relative/cache")), std::nullopt);
    }

    // The private folder's rules work on the system's paths without Qt (the
    // start program uses them before it loads Qt); they must read a path as
    // Qt does, or the start and the application would look in two places.
    void pathsAreCleanedAsQtCleansThem_data()
    {
        QTest::addColumn<QString>("path");
        for (const char *path : {"",
                                 "/",
                                 "//",
                                 "/run/user/1000",
                                 "/run/user/1000/",
                                 "/run//user///1000",
                                 "/run/./user/.",
                                 "/run/user/../user/1000",
                                 "/..",
                                 "/../..",
                                 "/a/../..",
                                 "a/..",
                                 "a/../..",
                                 "../a",
                                 "./",
                                 ".",
                                 "a//b/./c/",
                                 "/home/u/.cache/../.cache",
                                 "/a/.../b",
                                 "/a/..b/c",
                                 "/ä/ö"})
            QTest::newRow(*path ? path : "(empty)") << QString::fromUtf8(path);
    }
    void pathsAreCleanedAsQtCleansThem()
    {
        QFETCH(QString, path);
        QCOMPARE(QString::fromStdString(folderRules::cleanPath(path.toStdString())),
                 QDir::cleanPath(path));
    }

    // Folders the app makes are this user's only, whatever the umask: the
    // cache folder and any folder missing above it, and the two below.
    void foldersAreMadeForThisUserOnly()
    {
        QTemporaryDir base;
        const QString home = base.filePath("home");
        QVERIFY(QDir().mkpath(home));
        const mode_t old = umask(0);
        const auto restore = qScopeGuard([old] { umask(old); });
        const std::optional<RuntimeFolder> folder =
            privateRuntimeDir(QByteArray(), home + "/.cache", QFile::encodeName(home));
        QVERIFY(folder);
        QVERIFY(makeUserFolder(home + "/.config/VYRERunner", QFile::encodeName(home)));
        for (const QString &made : {home + "/.cache", home + "/.cache/vyre-runner", folder->path,
                                    home + "/.config", home + "/.config/VYRERunner"}) {
            struct stat st = {};
            QVERIFY2(lstat(QFile::encodeName(made).constData(), &st) == 0 && S_ISDIR(st.st_mode),
                     qPrintable(made));
            QCOMPARE(st.st_mode & 07777, mode_t(0700));
        }
    }

    // Root running with a user's HOME (sudo -E, no XDG_RUNTIME_DIR) makes
    // nothing there that the user could not change or remove: it runs on its
    // own and says why.
    void nothingIsMadeInAnotherUsersHome()
    {
        if (geteuid() != 0)
            QSKIP("needs root: the home folder must belong to another user");
        QTemporaryDir base;
        const QString home = base.filePath("home");
        QVERIFY(QDir().mkpath(home + "/.config"));
        QVERIFY(chown(QFile::encodeName(home).constData(), 65534, 65534) == 0);
        QVERIFY(chown(QFile::encodeName(home + "/.config").constData(), 65534, 65534) == 0);
        const QByteArray homeBytes = QFile::encodeName(home);
        QVERIFY(foreignHome(homeBytes));

        QCOMPARE(privateRuntimeDir(QByteArray(), home + "/.cache", homeBytes), std::nullopt);
        QVERIFY(!makeUserFolder(home + "/.config/VYRERunner", homeBytes));
        QCOMPARE(QDir(home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{".config"});
        QVERIFY(QDir(home + "/.config").isEmpty());
        // Outside that home, folders are made as usual.
        QVERIFY(privateRuntimeDir(QByteArray(), base.filePath("cache"), homeBytes));

        // The instance itself, as a start sees it.
        const QByteArray oldHome = qgetenv("HOME"), oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        const auto restore = qScopeGuard([&] {
            qunsetenv("XDG_CACHE_HOME");
            qputenv("HOME", oldHome);
            if (!oldRuntime.isEmpty())
                qputenv("XDG_RUNTIME_DIR", oldRuntime);
        });
        qputenv("HOME", homeBytes);
        qputenv("XDG_CACHE_HOME", QFile::encodeName(home + "/.cache"));
        qunsetenv("XDG_RUNTIME_DIR");
        SingleInstance::Options options;
        SingleInstance instance(options);
        QCOMPARE(instance.claim({}), SingleInstance::Role::Standalone);
        QVERIFY2(instance.errorString().contains(home), qPrintable(instance.errorString()));
        QVERIFY(!QFileInfo::exists(home + "/.cache"));
    }

    void runtimeFolderWithoutXdgRuntimeDir()
    {
        // Nothing in a shared folder is involved any more: another user's
        // /tmp/vyre-runner-<uid> is simply not looked at.
        QTemporaryDir home;
        qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath("cache")));
        // QVERIFY and QCOMPARE return from the function when they fail, so the guard is what keeps
        // the variable from reaching later tests.
        const auto restore = qScopeGuard([] { qunsetenv("XDG_CACHE_HOME"); });
        QCOMPARE(userCacheHome(), home.filePath("cache"));
        // Called without a cache folder, so it has to find one itself, and the path below shows
        // that it uses userCacheHome().
        const std::optional<RuntimeFolder> folder = privateRuntimeDir(QByteArray());
        QVERIFY(folder);
        QCOMPARE(folder->path, home.filePath("cache/vyre-runner/run"));
        QVERIFY(folder->fallback);
        // Unset early on purpose, to check the default under the home folder; the guard doing it
        // again has no effect.
        qunsetenv("XDG_CACHE_HOME");
        QCOMPARE(userCacheHome(), QDir::homePath() + "/.cache");
    }
};

int main(int argc, char **argv)
{
    // Decided before QTest sees the arguments, since it would reject "--instance". Four is the
    // program, the option, DIR and WAIT; links are optional. The helper creates its own
    // QCoreApplication, of which a process can have only one at a time, so this comes before the
    // one below.
    if (argc >= 4 && qstrcmp(argv[1], "--instance") == 0)
        return instanceHelper(argc, argv);
    QCoreApplication app(argc, argv);
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleinstance.moc"
