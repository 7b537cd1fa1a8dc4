// One instance per user: later starts hand their links over (real processes),
// malformed clients are dropped without harm, the folder is private.
//
// This executable doubles as the instance helper: with "--instance DIR WAIT
// LINK…" it claims the instance in DIR, prints its role, and as the instance
// prints the links of the next WAIT later starts, one "links:" line each.

#include "app/SingleInstance.h"
#include "platform/PrivateFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <sys/stat.h>
#include <unistd.h>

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

int instanceHelper(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(2);
    SingleInstance::Options options;
    options.dir = args.value(0);
    options.forwardTimeoutMs = 1500;
    const int wait = args.value(1).toInt();
    SingleInstance instance(options);
    const SingleInstance::Role role = instance.claim(args.mid(2));
    QTextStream out(stdout);
    out << roleName(role) << Qt::endl;
    if (role != SingleInstance::Role::Primary)
        return role == SingleInstance::Role::Forwarded ? 0 : 3;
    int received = 0;
    QObject::connect(&instance, &SingleInstance::linksReceived, [&](const QStringList &links) {
        out << "links:" << links.join(QChar(0x1f)) << Qt::endl;
        if (++received >= wait)
            app.quit();
    });
    QTimer::singleShot(wait > 0 ? 20000 : 60000, &app, [&] { app.exit(5); });
    return app.exec();
}

QByteArray u32(quint32 v)
{
    QByteArray out(4, '\0');
    qToBigEndian(v, out.data());
    return out;
}

/// A raw client for the malformed cases.
struct RawClient
{
    QLocalSocket socket;
    QByteArray answer;
    explicit RawClient(const QString &path)
    {
        QObject::connect(&socket, &QLocalSocket::readyRead, [this] { answer += socket.readAll(); });
        socket.connectToServer(path);
        socket.waitForConnected(2000);
    }
    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        socket.flush();
    }
    bool closedByServer() const { return socket.state() == QLocalSocket::UnconnectedState; }
};

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

    QString helper() const { return QCoreApplication::applicationFilePath(); }

    QProcess *startHelper(const QString &dir, int wait, const QStringList &links, QObject *parent)
    {
        auto *p = new QProcess(parent);
        p->setProcessChannelMode(QProcess::SeparateChannels);
        p->start(helper(),
                 QStringList{QStringLiteral("--instance"), dir, QString::number(wait)} + links);
        return p;
    }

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
        QTRY_COMPARE_WITH_TIMEOUT(second->state(), QProcess::NotRunning, 10000);
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QCOMPARE(second->readAllStandardOutput().trimmed(), QByteArray("forwarded"));
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.at(0).at(0).toStringList(), links);
    }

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
        links << QString(70 * 1024, u'x'); // too long: left out, the rest still goes
        QProcess *second = startHelper(dir.path(), 0, links, this);
        QTRY_COMPARE_WITH_TIMEOUT(second->state(), QProcess::NotRunning, 10000);
        QCOMPARE(second->exitCode(), 0);
        QTRY_COMPARE(received.size(), 2);
        QCOMPARE(received.at(0).at(0).toStringList() + received.at(1).at(0).toStringList(),
                 links.mid(0, 300));
    }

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
            QCOMPARE(p->exitCode(), 0);
            const QList<QByteArray> lines = p->readAllStandardOutput().trimmed().split('\n');
            if (lines.first() == "primary") {
                ++primaries;
                for (const QByteArray &line : lines.mid(1)) {
                    QVERIFY(line.startsWith("links:"));
                    forwarded << QString::fromUtf8(line.mid(6));
                }
            } else {
                QCOMPARE(lines, QList<QByteArray>{"forwarded"});
            }
        }
        QCOMPARE(primaries, 1);
        QCOMPARE(forwarded.size(), starts - 1);
        forwarded.sort();
        QCOMPARE(QSet<QString>(forwarded.begin(), forwarded.end()).size(), starts - 1);
    }

    void deadInstanceIsReplaced()
    {
        QTemporaryDir dir;
        QProcess *first = startHelper(dir.path(), 1, {}, this);
        QVERIFY(first->waitForReadyRead(10000));
        QCOMPARE(first->readLine().trimmed(), QByteArray("primary"));
        first->kill(); // leaves its socket file and lock file behind
        QVERIFY(first->waitForFinished(5000));
        QVERIFY(QFileInfo::exists(QDir(dir.path()).filePath("vyre-runner.lock")));

        SingleInstance next(optionsFor(dir.path()));
        QCOMPARE(next.claim({}), SingleInstance::Role::Primary);
        QSignalSpy received(&next, &SingleInstance::linksReceived);
        QProcess *later = startHelper(dir.path(), 0, {QStringLiteral("after")}, this);
        QTRY_COMPARE_WITH_TIMEOUT(later->state(), QProcess::NotRunning, 10000);
        QCOMPARE(later->exitCode(), 0);
        QCOMPARE(received.size(), 1);
    }

    void instanceThatDoesNotAnswerEndsTheLaterStart()
    {
        // A server that accepts and never answers: the later start gives up and says so.
        QTemporaryDir dir;
        QLocalServer mute;
        QVERIFY(mute.listen(QDir(dir.path()).filePath("vyre-runner.socket")));
        QList<QLocalSocket *> held;
        connect(&mute, &QLocalServer::newConnection, this,
                [&] { held << mute.nextPendingConnection(); });
        QProcess *later = startHelper(dir.path(), 0, {QStringLiteral("x")}, this);
        QTRY_COMPARE_WITH_TIMEOUT(later->state(), QProcess::NotRunning, 15000);
        QCOMPARE(later->readAllStandardOutput().trimmed(), QByteArray("forward-failed"));
        QCOMPARE(later->exitCode(), 3);
        QCOMPARE(held.size(), 1);
    }

    void malformedClientsAreDropped_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("garbage") << QByteArray("GET / HTTP/1.1\r\n\r\n");
        QTest::newRow("wrong magic") << QByteArray("VYL2") + u32(0);
        QTest::newRow("too many links") << QByteArray("VYL1") + u32(257);
        QTest::newRow("huge count") << QByteArray("VYL1") + u32(0xFFFFFFFFu);
        QTest::newRow("oversized length") << QByteArray("VYL1") + u32(1) + u32(0xFFFFFFFFu);
        QTest::newRow("just over the cap") << QByteArray("VYL1") + u32(1) + u32(64 * 1024 + 1);
        QTest::newRow("not UTF-8") << QByteArray("VYL1") + u32(1) + u32(2) + QByteArray("\xC3\x28");
        QTest::newRow("second link bad")
            << QByteArray("VYL1") + u32(2) + u32(1) + "a" + u32(1) + "\xFF";
    }
    void malformedClientsAreDropped()
    {
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        SingleInstance primary(optionsFor(dir.path())); // read timeout 10 s: drops must come sooner
        QCOMPARE(primary.claim({}), SingleInstance::Role::Primary);
        QSignalSpy received(&primary, &SingleInstance::linksReceived);
        RawClient bad(primary.socketPath());
        QCOMPARE(bad.socket.state(), QLocalSocket::ConnectedState);
        bad.send(bytes);
        QTRY_VERIFY_WITH_TIMEOUT(bad.closedByServer(), 5000);
        QCOMPARE(bad.answer, QByteArray()); // no acknowledgement
        QCOMPARE(received.size(), 0);

        // The instance still serves a good client.
        RawClient good(primary.socketPath());
        good.send(SingleInstance::encodeMessage({QStringLiteral("ok")}));
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.at(0).at(0).toStringList(), QStringList{"ok"});
        QTRY_COMPARE(good.answer, QByteArray("K"));
    }

    void exactCapsAreAccepted()
    {
        QTemporaryDir dir;
        SingleInstance primary(optionsFor(dir.path()));
        QCOMPARE(primary.claim({}), SingleInstance::Role::Primary);
        QSignalSpy received(&primary, &SingleInstance::linksReceived);
        QStringList links(256, QString());
        links[0] = QString(64 * 1024, u'a');
        RawClient client(primary.socketPath());
        client.send(SingleInstance::encodeMessage(links));
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.at(0).at(0).toStringList(), links);
    }

    void slowClientsDoNotBlockOthers()
    {
        QTemporaryDir dir;
        SingleInstance::Options options = optionsFor(dir.path());
        options.readTimeoutMs = 500;
        SingleInstance primary(options);
        QCOMPARE(primary.claim({}), SingleInstance::Role::Primary);
        QSignalSpy received(&primary, &SingleInstance::linksReceived);

        RawClient halfSent(primary.socketPath());
        halfSent.send(QByteArray("VYL1") + u32(1) + u32(10) + "abc"); // and then nothing
        RawClient silent(primary.socketPath());

        // A later start is served while the other two hang.
        QProcess *later = startHelper(dir.path(), 0, {QStringLiteral("served")}, this);
        QTRY_COMPARE_WITH_TIMEOUT(later->state(), QProcess::NotRunning, 10000);
        QCOMPARE(later->exitCode(), 0);
        QCOMPARE(received.size(), 1);

        QTRY_VERIFY_WITH_TIMEOUT(halfSent.closedByServer(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(silent.closedByServer(), 5000);
        QCOMPARE(received.size(), 1);
    }

    void tooManyPendingClientsAreTurnedAway()
    {
        QTemporaryDir dir;
        SingleInstance::Options options = optionsFor(dir.path());
        options.maxPendingClients = 2;
        SingleInstance primary(options);
        QCOMPARE(primary.claim({}), SingleInstance::Role::Primary);
        RawClient a(primary.socketPath()), b(primary.socketPath());
        QTest::qWait(50);
        RawClient c(primary.socketPath());
        QTRY_VERIFY_WITH_TIMEOUT(c.closedByServer(), 5000);
        QVERIFY(!a.closedByServer());
        QVERIFY(!b.closedByServer());
    }

    void socketIsForThisUserOnly()
    {
        QTemporaryDir dir;
        SingleInstance primary(optionsFor(dir.path()));
        QCOMPARE(primary.claim({}), SingleInstance::Role::Primary);
        struct stat st = {};
        QCOMPARE(lstat(QFile::encodeName(primary.socketPath()).constData(), &st), 0);
        QVERIFY(S_ISSOCK(st.st_mode));
        QCOMPARE(st.st_mode & 077, 0u);
        QCOMPARE(st.st_uid, geteuid());
    }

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

    void runtimeFolder()
    {
        QTemporaryDir base;
        const QString fallback =
            QDir(base.path()).filePath(QStringLiteral("vyre-runner-%1").arg(geteuid()));

        // A proper XDG_RUNTIME_DIR is used as it is.
        QTemporaryDir xdg; // created 0700
        QCOMPARE(privateRuntimeDir(QFile::encodeName(xdg.path()), base.path()), xdg.path());

        // Unusable ones fall back to a private folder of our own.
        const QString open = QDir(base.path()).filePath("open");
        QVERIFY(QDir().mkpath(open));
        QVERIFY(QFile::setPermissions(open, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ReadGroup | QFile::ExeGroup));
        for (const QByteArray &bad :
             {QByteArray(), QByteArray("relative/dir"), QFile::encodeName(open),
              QFile::encodeName(base.path() + "/missing")}) {
            QCOMPARE(privateRuntimeDir(bad, base.path()), fallback);
            QVERIFY(isPrivateDirectory(fallback));
        }

        // An existing fallback of ours that others could enter is narrowed.
        QVERIFY(chmod(QFile::encodeName(fallback).constData(), 0755) == 0);
        QCOMPARE(privateRuntimeDir(QByteArray(), base.path()), fallback);
        struct stat st = {};
        QCOMPARE(lstat(QFile::encodeName(fallback).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0700u);

        // A symbolic link in its place is refused, and so is a plain file.
        QVERIFY(QDir(fallback).removeRecursively());
        QVERIFY(QFile::link(xdg.path(), fallback));
        QCOMPARE(privateRuntimeDir(QByteArray(), base.path()), std::nullopt);
        QVERIFY(QFile::remove(fallback));
        QFile file(fallback);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QCOMPARE(privateRuntimeDir(QByteArray(), base.path()), std::nullopt);
        QVERIFY(QFile::remove(fallback));

        // A folder of that name owned by someone else is refused (needs root to set up).
        if (geteuid() == 0) {
            QVERIFY(QDir().mkdir(fallback));
            QVERIFY(chown(QFile::encodeName(fallback).constData(), 65534, 65534) == 0);
            QCOMPARE(privateRuntimeDir(QByteArray(), base.path()), std::nullopt);
            QVERIFY(!isPrivateDirectory(fallback));
            QVERIFY(QDir().rmdir(fallback));
        }
    }
};

int main(int argc, char **argv)
{
    if (argc >= 4 && qstrcmp(argv[1], "--instance") == 0)
        return instanceHelper(argc, argv);
    QCoreApplication app(argc, argv);
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleinstance.moc"
