// AppDelegate with the real models: a recording fixture tool for the pairing
// probe and the key probe, a fake login-items service, and the update check
// against a plain HTTP server on loopback.

#include "app/AppDelegate.h"
#include "common/FakeFolderChooser.h"
#include "common/FakeLoginItems.h"
#include "common/Fixtures.h"
#include "platform/UrlOpener.h"
#include "platform/qt/QSettingsStore.h"

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

using fixtures::recordedRuns;

namespace {

// Milliseconds. An upper bound only: the waits that use it end as soon as their condition holds,
// so a large value costs time just when something hangs.
constexpr int kTimeout = 30000;

// Both constants are compared with whole recorded lines, so the spelling and spacing must match
// what the fixture tool records. initTestCase clears the two MOKU_ variables so that values from
// the calling shell cannot get in.
const QString kStatusRun = QStringLiteral("status| dev=<unset> txn=<unset>");
const QString kKeyProbeRun = QStringLiteral("runner-status| dev=<unset> txn=<unset>");
// Pasted by init() between single quotes in the tool's shell script, so the JSON must hold no
// single quote itself. The count of 2 is what launchOrder sees again as "Key: 2 usable".
const QString kTwoUsable = QStringLiteral(
    R"({"usable_key_count":2,"providers":[{"capsule_present":true},{"capsule_present":true}]})");

// Drops the URL, so no test can start a browser on the machine it runs on.
class NoOpener : public UrlOpener
{
public:
    void openUrl(const QUrl &) override {}
};

// Answers every request with one manifest and keeps each request line.
class ManifestServer : public QTcpServer
{
public:
    QStringList requests;

    ManifestServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the loop takes them until
            // none is left.
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // readyRead can come with only part of the request line. Nothing is consumed
                    // then, and the next readyRead tries again with more data.
                    if (!socket->canReadLine())
                        return;
                    requests << QString::fromLatin1(socket->readLine()).trimmed();
                    // The build equals buildNumberText in services(), which is why a finished
                    // check reads "up to date". Change the two together.
                    const QByteArray body = R"({"build":"5","url":"https://dl.example.com/x"})";
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                  "Content-Length: " +
                                  QByteArray::number(body.size()) +
                                  "\r\nConnection: close\r\n\r\n" + body);
                    // Closes only after the pending bytes are written, so the response is not cut
                    // short.
                    socket->disconnectFromHost();
                });
                // The socket is still emitting when this runs, so it is deleted later from the
                // event loop and not on the spot.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
};

} // namespace

// init() gives each test its own directory, settings, server and tool script, while the fakes held
// by value live on through all tests. Each test builds its delegate as a local variable, so the
// delegate is gone before init() replaces what it was built from.
class TestAppDelegate : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QSettingsStore> m_settings;
    std::unique_ptr<ManifestServer> m_server;
    FakeLoginItems m_loginItems;
    FakeFolderChooser m_chooser;
    NoOpener m_opener;

    QString toolDir() const { return m_dir->filePath(QStringLiteral("tool")); }

    // Call only after init(), as it uses the settings, the directory and the listening server.
    // Without the tool, the delegate is pointed at a directory that exists but is empty; the
    // recording tool still lies in toolDir(), so a test can prove that it was not run.
    AppServices services(bool withTool)
    {
        const QString dir = withTool ? toolDir() : m_dir->filePath(QStringLiteral("empty"));
        UpdateChecker::Options updates;
        // The system picks the port when init() calls listen(), so the address can only be built
        // afterwards.
        updates.manifestURL = QUrl(QStringLiteral("http://127.0.0.1:%1/apps/vyre-p0/runner.json")
                                       .arg(m_server->serverPort()));
        updates.buildNumberText = QStringLiteral("5");
        return AppServices{*m_settings,
                           m_loginItems,
                           m_chooser,
                           m_opener,
                           ToolPaths{dir, m_dir->filePath(QStringLiteral("absent/moku-mcp"))},
                           m_dir->filePath(QStringLiteral("home")),
                           updates};
    }

    // Waits until all three job counters are zero in the same check, turning the event loop
    // meanwhile; the manifest server needs that too, as it answers from this thread. On a timeout
    // the macro returns from this helper only, so the caller's own checks still run.
    static void waitIdle(AppDelegate &delegate)
    {
        QTRY_VERIFY_WITH_TIMEOUT(delegate.pairing().jobsInFlight() == 0 &&
                                     delegate.runner().jobsInFlight() == 0 &&
                                     delegate.updates().jobsInFlight() == 0,
                                 kTimeout);
    }

private Q_SLOTS:
    void initTestCase()
    {
        qunsetenv("MOKU_DEVICE_ID");
        qunsetenv("MOKU_TRANSACTION_ID");
    }

    // Runs before each test and each data row. The directory comes first because the settings file
    // and the tool script are placed in it.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QVERIFY(QDir().mkpath(toolDir()));
        QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("empty"))));
        m_settings = std::make_unique<QSettingsStore>(m_dir->filePath(QStringLiteral("s.ini")));
        m_server = std::make_unique<ManifestServer>();
        QVERIFY(m_server->listen(QHostAddress::LocalHost));
        // The fake outlives the tests, so entries from the one before would otherwise break the
        // exact log comparisons.
        m_loginItems.log->clear();
        // Answers by first argument: "status" and "runner-status" print their text, while anything
        // else, such as "activate", prints nothing and still exits with 0.
        fixtures::writeRecordingTool(toolDir(), QStringLiteral("case \"$1\" in\n"
                                                               "status) echo 'paired with test';;\n"
                                                               "runner-status) echo '%1';;\n"
                                                               "esac\nexit 0")
                                                    .arg(kTwoUsable));
    }

    // Steps 2 and 3 start their work in the call itself; the pairing probe's
    // tool run can only start once the event loop turns again.
    void launchOrder()
    {
        AppDelegate delegate(services(true));
        QVERIFY(recordedRuns(toolDir()).isEmpty()); // constructing starts nothing
        QVERIFY(m_loginItems.log->isEmpty());

        delegate.applicationDidFinishLaunching();
        // Still in the same turn: the runner read its status and started its
        // key probe, the update check is under way, the pairing task is
        // counted but has not started its tool run.
        QCOMPARE(*m_loginItems.log, QStringList{QStringLiteral("status")});
        QCOMPARE(delegate.runner().statusText(), QStringLiteral("Runner: off"));
        // Counted from the call on, whether or not the background pool has started the tool yet.
        QCOMPARE(delegate.runner().jobsInFlight(), 1);
        QCOMPARE(delegate.updates().jobsInFlight(), 1);
        QCOMPARE(delegate.pairing().jobsInFlight(), 1);
        // Without a turn of the event loop the key probe's run starts (on
        // the background pool) and the pairing probe's does not.
        const QDeadlineTimer deadline(kTimeout);
        // Polls with a plain sleep on purpose: QTest's waiting helpers would turn the event loop
        // and let the pairing probe start.
        while (recordedRuns(toolDir()).isEmpty() && !deadline.hasExpired())
            QThread::msleep(5);
        // Time for a second run to show up if the pairing probe did not wait for the event loop.
        QThread::msleep(200);
        QCOMPARE(recordedRuns(toolDir()), QStringList{kKeyProbeRun});

        waitIdle(delegate);
        // The order is fixed: the key probe was recorded before the loop first turned here.
        QCOMPARE(recordedRuns(toolDir()), (QStringList{kKeyProbeRun, kStatusRun}));
        QCOMPARE(m_server->requests,
                 QStringList{QStringLiteral("GET /apps/vyre-p0/runner.json HTTP/1.1")});
        // The newline is the one echo writes; the status keeps the tool's output untrimmed.
        QCOMPARE(delegate.pairing().status(), QStringLiteral("paired with test\n"));
        QCOMPARE(delegate.runner().keyStatus(), QStringLiteral("Key: 2 usable"));
        QCOMPARE(delegate.updates().statusText(), QStringLiteral("up to date"));
        // The launch reads the runner's status once and changes no registration.
        QCOMPARE(*m_loginItems.log, QStringList{QStringLiteral("status")});
    }

    void launchWithoutTool()
    {
        AppDelegate delegate(services(false));
        QSignalSpy keySpy(&delegate.runner(), &RunnerAgent::keyStatusChanged);
        delegate.applicationDidFinishLaunching();
        waitIdle(delegate);
        QCOMPARE(delegate.pairing().status(), QStringLiteral("moku-mcp not installed."));
        // A missing tool is told in the status line and is not an error.
        QVERIFY(!delegate.pairing().lastError());
        // The runner refresh and the update check ran all the same.
        QCOMPARE(*m_loginItems.log, QStringList{QStringLiteral("status")});
        QCOMPARE(delegate.runner().statusText(), QStringLiteral("Runner: off"));
        // One change in all: the key status is settled once even with no tool to ask.
        QCOMPARE(keySpy.count(), 1);
        QCOMPARE(m_server->requests.size(), 1);
        QCOMPARE(delegate.updates().statusText(), QStringLiteral("up to date"));
        QVERIFY(recordedRuns(toolDir()).isEmpty());
    }

    // The update check follows the settings: off asks nothing of the server
    // and says so; any other value (or none) checks.
    void updateChecksFollowTheSetting_data()
    {
        QTest::addColumn<QString>("value"); // empty: not set
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("status");
        const QString off = QStringLiteral("update checks off");
        QTest::newRow("not set") << QString() << 1 << "up to date";
        QTest::newRow("false") << "false" << 0 << off;
        // Spaces around the value and its letter case make no difference.
        QTest::newRow("Off, spaced") << " Off " << 0 << off;
        QTest::newRow("0") << "0" << 0 << off;
        QTest::newRow("no") << "no" << 0 << off;
        QTest::newRow("true") << "true" << 1 << "up to date";
        QTest::newRow("anything else") << "sometimes" << 1 << "up to date";
    }
    void updateChecksFollowTheSetting()
    {
        QFETCH(QString, value);
        QFETCH(int, requests);
        QFETCH(QString, status);
        // Stored before the delegate is built, so the setting is in place whenever it is read. The
        // "not set" row has an empty value and leaves the key out altogether.
        if (!value.isEmpty())
            QVERIFY(m_settings->setString(kCheckForUpdatesKey, value).ok());
        AppDelegate delegate(services(true));
        delegate.applicationDidFinishLaunching();
        waitIdle(delegate);
        QCOMPARE(m_server->requests.size(), requests);
        QCOMPARE(delegate.updates().statusText(), status);
    }

    void openURLs_data()
    {
        QTest::addColumn<QStringList>("links");
        QTest::addColumn<QStringList>("errors"); // every write of the pairing error line
        QTest::newRow("none") << QStringList{} << QStringList{};
        // The second link has the right scheme and a token but no device or txn, so it gets a
        // different message from the two foreign links.
        QTest::newRow("several, each in turn")
            << QStringList{QStringLiteral("https://example.com/a"),
                           QStringLiteral("vyre://activate?token=t"),
                           QStringLiteral("mailto:someone@example.com")}
            << QStringList{QStringLiteral("Unrecognized link: https://example.com/a"),
                           QStringLiteral("Link missing token / device / txn."),
                           QStringLiteral("Unrecognized link: mailto:someone@example.com")};
    }
    void openURLs()
    {
        QFETCH(QStringList, links);
        QFETCH(QStringList, errors);
        AppDelegate delegate(services(true));
        QStringList written;
        // Runs inside the signal, so it reads the error as it stands at each change; reading it
        // after openURLs() would show only the last one.
        connect(&delegate.pairing(), &PairingService::lastErrorChanged, this, [&] {
            written << delegate.pairing().lastError().value_or(QStringLiteral("<none>"));
        });
        QSignalSpy statusSpy(&delegate.pairing(), &PairingService::statusChanged);
        delegate.openURLs(links);
        // Each link is handled before the next one is handed over.
        QCOMPARE(written, errors);
        QCOMPARE(statusSpy.count(), 0);
        QCOMPARE(delegate.pairing().jobsInFlight(), 0);
        // Lets the event loop turn, so a tool run that had merely been queued would start and be
        // caught below.
        QTest::qWait(50);
        QVERIFY(recordedRuns(toolDir()).isEmpty());
        QVERIFY(m_loginItems.log->isEmpty());
    }

    // A complete link among others starts pairing in its place in the order.
    void openURLsPairsInOrder()
    {
        AppDelegate delegate(services(true));
        QStringList events;
        connect(&delegate.pairing(), &PairingService::lastErrorChanged, this, [&] {
            events << QStringLiteral("error=") +
                          delegate.pairing().lastError().value_or(QStringLiteral("<none>"));
        });
        connect(&delegate.pairing(), &PairingService::isWorkingChanged, this, [&] {
            // The bool is written as 1 or 0, hence "working=1" below.
            events << QStringLiteral("working=%1").arg(delegate.pairing().isWorking());
        });
        delegate.openURLs({QStringLiteral("https://example.com/a"),
                           QStringLiteral("vyre://activate?token=t&device=d&txn=x")});
        // Compared before the event loop turns, so all three changes happen within openURLs().
        // Work is flagged first, then the first link's error is cleared.
        QCOMPARE(events,
                 (QStringList{QStringLiteral("error=Unrecognized link: https://example.com/a"),
                              QStringLiteral("working=1"), QStringLiteral("error=<none>")}));
        waitIdle(delegate);
        // This delegate was never launched, so no probe comes before the activation. With no run
        // at all, value(0) gives an empty string and the check fails without reading out of range.
        QVERIFY(recordedRuns(toolDir()).value(0).startsWith(QStringLiteral("activate|")));
    }
};

// A core application is enough: the tests need an event loop but no display.
QTEST_GUILESS_MAIN(TestAppDelegate)
#include "tst_appdelegate.moc"
