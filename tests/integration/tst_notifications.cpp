// Desktop notifications against a notification service on a private bus:
// what each call carries, updates in place, the click that opens the panel,
// no service at all; and the notifications the app shows for opened links,
// with the pairing model running a recording fixture tool.

#include "app/LinkNotifications.h"
#include "common/FakeNotificationServer.h"
#include "common/Fixtures.h"
#include "common/TestBus.h"
#include "core/BackgroundJobs.h"
#include "pairing/PairingService.h"
#include "platform/linux/FreedesktopNotifier.h"
#include "platform/qt/QSettingsStore.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

namespace {

// Milliseconds. The QTRY macros poll and go on as soon as their condition holds, so the full 30
// seconds pass only when a test is about to fail.
constexpr int kTimeout = 30000;
// Shell lines put before a tool's body. The script looks for "gate" beside itself, through $0, so
// the working directory it is started in does not matter. One gate holds back every run of the
// tool.
const QString kGate =
    QStringLiteral("while [ -e \"$(dirname \"$0\")/gate\" ]; do sleep 0.02; done\n");

// The tests compare these strings with what arrives at the service: the application name, the icon
// path, the "desktop-entry" hint and the label of the click action, in that order.
FreedesktopNotifier::Options options()
{
    return {QStringLiteral("VYRE Desktop Runner"), QStringLiteral("/opt/vyre/VYREBrandIcon.png"),
            QStringLiteral("vyre-runner"), QStringLiteral("Open panel")};
}

// Flattens each recorded call to "summary|body", oldest first. An empty body leaves the bar at the
// end, as in "later|". An update in place is a call of its own, so it adds an entry instead of
// changing the earlier one.
QStringList shown(const FakeNotificationServer &server)
{
    QStringList out;
    for (const FakeNotificationServer::Call &call : server.calls())
        out << call.summary + u'|' + call.body;
    return out;
}

} // namespace

// Runs the notifier on the app's side of a private bus, with the fake service on the other. The
// bus and the app's connection last for the whole run, while each test function makes its own
// server and notifier. noServer depends on this: it needs a bus on which no notification service
// is left from an earlier function.
class TestNotifications : public QObject
{
    Q_OBJECT

    TestBus m_bus;
    // Optional because QDBusConnection has no default constructor and the bus address is known
    // only once the bus has started.
    std::optional<QDBusConnection> m_app;
    int m_servers = 0;

private Q_SLOTS:
    void initTestCase()
    {
        // A failure in initTestCase makes Qt Test skip the test functions, so none of them runs
        // without a bus.
        QVERIFY2(m_bus.start(), qPrintable(m_bus.errorString()));
        m_app.emplace(QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("app")));
        QVERIFY(m_app->isConnected());
        // Child processes inherit the environment, so values set in the developer's shell would
        // otherwise reach the tool that the link tests run.
        qunsetenv("MOKU_DEVICE_ID");
        qunsetenv("MOKU_TRANSACTION_ID");
    }

    void cleanupTestCase()
    {
        // Qt closes a named connection only when the last QDBusConnection object for it is gone,
        // so the member goes before disconnectFromBus, and the bus stops after both.
        m_app.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("app"));
        m_bus.stop();
    }

    // One notification: the app's name and icon, the click action, updates
    // in place; updates asked for while a call is on its way are merged.
    void callsAndReplaces()
    {
        FakeNotificationServer server(m_bus.address());
        QVERIFY(server.start());
        FreedesktopNotifier notifier(*m_app, options());
        notifier.show(QStringLiteral("Pairing\u2026"), QString());
        QTRY_COMPARE_WITH_TIMEOUT(server.calls().size(), 1, kTimeout);
        const FakeNotificationServer::Call first = server.calls().first();
        QCOMPARE(first.appName, QStringLiteral("VYRE Desktop Runner"));
        QCOMPARE(first.appIcon, QStringLiteral("/opt/vyre/VYREBrandIcon.png"));
        // In the notification protocol, replaces_id 0 asks for a new notification; any other value
        // names the one to update.
        QCOMPARE(first.replacesId, 0u);
        QCOMPARE(first.summary, QStringLiteral("Pairing\u2026"));
        QCOMPARE(first.body, QString());
        // Actions travel as a flat list of key and label pairs. The key "default" stands for a
        // click on the notification itself.
        QCOMPARE(first.actions, (QStringList{"default", "Open panel"}));
        QCOMPARE(first.hints.value("desktop-entry").toString(), QStringLiteral("vyre-runner"));
        // -1 leaves the time on screen to the service.
        QCOMPARE(first.expireTimeout, -1);
        // The notifier learns the id from the reply, which comes after the server has recorded the
        // call, so this needs a wait of its own.
        QTRY_COMPARE_WITH_TIMEOUT(notifier.shownId(), first.id, kTimeout);

        // Both calls are made without a return to the event loop, so the second is asked for
        // before any reply to the first can be handled.
        notifier.show(QStringLiteral("one"), QString());
        notifier.show(QStringLiteral("two"), QStringLiteral("second line"));
        QTRY_VERIFY_WITH_TIMEOUT(!notifier.isSending() && server.calls().last().summary == "two",
                                 kTimeout);
        QCOMPARE(server.calls().last().body, QStringLiteral("second line"));
        // Three calls at most: "Pairing…", "one" and "two". Merging may drop "one", which makes
        // two. The test fixes only that "two" is the last to arrive.
        QVERIFY(server.calls().size() <= 3);
        // The first call is left out because it carried replacesId 0; those after it must name its
        // id and get the same id back.
        for (const FakeNotificationServer::Call &call : server.calls().mid(1)) {
            QCOMPARE(call.replacesId, first.id);
            QCOMPARE(call.id, first.id);
        }

        // Dismissed by the user: the next one is a new notification.
        server.dismiss(first.id);
        // The dismissal arrives as a signal. Without this wait the next show() could still carry
        // the old id.
        QTRY_COMPARE_WITH_TIMEOUT(notifier.shownId(), 0u, kTimeout);
        notifier.show(QStringLiteral("three"), QString());
        QTRY_VERIFY_WITH_TIMEOUT(!notifier.isSending() && server.calls().last().summary == "three",
                                 kTimeout);
        QCOMPARE(server.calls().last().replacesId, 0u);
        const uint second = server.calls().last().id;
        QVERIFY(second != first.id);
        notifier.close();
        // Comparing the whole list also shows that the dismissal above led to no close call: the
        // only id in it is the second one.
        QTRY_COMPARE_WITH_TIMEOUT(server.closeCalls(), QList<uint>{second}, kTimeout);
        QCOMPARE(notifier.shownId(), 0u);
    }

    // The click on the notification ("default") calls the handler; other
    // actions and other notifications do not.
    void defaultActionActivates()
    {
        FakeNotificationServer server(m_bus.address());
        QVERIFY(server.start());
        FreedesktopNotifier notifier(*m_app, options());
        int activations = 0;
        notifier.setActivationHandler([&activations] { ++activations; });
        notifier.show(QStringLiteral("Pairing\u2026"), QString());
        QTRY_VERIFY_WITH_TIMEOUT(notifier.shownId() != 0, kTimeout);
        const uint id = notifier.shownId();
        // An id that is not the notifier's, then a key that is not "default". Neither may count,
        // so the third signal has to bring the counter to 1 and not to 2 or 3.
        server.invokeAction(id + 100, QStringLiteral("default"));
        server.invokeAction(id, QStringLiteral("other"));
        server.invokeAction(id, QStringLiteral("default"));
        // Signals from one sender arrive in order: the first two came first.
        QTRY_COMPARE_WITH_TIMEOUT(activations, 1, kTimeout);
        // A click does not make the notifier forget its notification: the same id activates a
        // second time.
        server.invokeAction(id, QStringLiteral("default"));
        QTRY_COMPARE_WITH_TIMEOUT(activations, 2, kTimeout);

        // Another client on the bus sending the same signals is not the
        // service: neither its click nor its dismissal is believed. Each is
        // followed by a call of the spoofer's to the bus, so the service's
        // next signal reaches the app after it.
        QDBusConnection other =
            QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("spoofer"));
        // A guard, because a failing QVERIFY leaves the function early and the named connection
        // would stay open.
        const auto disconnect =
            qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("spoofer")); });
        QVERIFY(other.isConnected());
        // Sends one signal with the service's path and interface but from the spoofer's own
        // connection. A failing QVERIFY in here returns from the lambda only; the test is marked
        // as failed, but its next lines still run.
        auto spoof = [&](const QString &member, const QVariantList &arguments) {
            QDBusMessage signal =
                QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                           QStringLiteral("org.freedesktop.Notifications"), member);
            signal.setArguments(arguments);
            QVERIFY(other.send(signal));
            QVERIFY(other.interface()->isServiceRegistered(
                QStringLiteral("org.freedesktop.Notifications")));
        };
        // The true dismissal follows the spoofed click. Once shownId() is 0 the click has been
        // delivered too, so a counter still at 2 means that it was ignored.
        spoof(QStringLiteral("ActionInvoked"), {id, QStringLiteral("default")});
        server.dismiss(id);
        QTRY_COMPARE_WITH_TIMEOUT(notifier.shownId(), 0u, kTimeout);
        QCOMPARE(activations, 2);

        notifier.show(QStringLiteral("Paired"), QString());
        QTRY_VERIFY_WITH_TIMEOUT(notifier.shownId() != 0 && !notifier.isSending(), kTimeout);
        const uint next = notifier.shownId();
        // Reason 2 is the protocol's "dismissed by the user". Were it believed, shownId() would
        // fall to 0 and the real click after it would no longer match.
        spoof(QStringLiteral("NotificationClosed"), {next, 2u});
        server.invokeAction(next, QStringLiteral("default"));
        QTRY_COMPARE_WITH_TIMEOUT(activations, 3, kTimeout);
        QCOMPARE(notifier.shownId(), next);
    }

    // The body is plain text: escaped only for a service that reads markup.
    void bodyIsPlainText_data()
    {
        // Each row gives the capabilities that the service announces and the body it must receive
        // for the same input text.
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QString>("sent");
        QTest::newRow("service reads markup in bodies")
            << QStringList{"actions", "body", "body-markup"}
            << QStringLiteral("Error &lt;b&gt;1&lt;/b&gt; &amp; more");
        QTest::newRow("service shows bodies as they are")
            << QStringList{"actions", "body"} << QStringLiteral("Error <b>1</b> & more");
    }
    void bodyIsPlainText()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(QString, sent);
        FakeNotificationServer server(m_bus.address(), capabilities);
        QVERIFY(server.start());
        FreedesktopNotifier notifier(*m_app, options());
        notifier.show(QStringLiteral("<i>summary</i>"), QStringLiteral("Error <b>1</b> & more"));
        QTRY_COMPARE_WITH_TIMEOUT(server.calls().size(), 1, kTimeout);
        QCOMPARE(server.calls().first().body, sent);
        // The summary goes out unchanged in both rows: markup is a matter of bodies only.
        QCOMPARE(server.calls().first().summary, QStringLiteral("<i>summary</i>"));
    }

    // No service on the bus, or no bus: nothing is shown and nothing is
    // reported; a service that comes later gets the next notification.
    void noServer()
    {
        // The pattern matches any message that is not empty, so a single warning during this
        // function fails it.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        FreedesktopNotifier notifier(*m_app, options());
        notifier.show(QStringLiteral("Pairing\u2026"), QString());
        notifier.show(QStringLiteral("Paired"), QString());
        // With no service to answer, the notifier must still leave its sending state, or later
        // notifications would wait for good.
        QTRY_VERIFY_WITH_TIMEOUT(!notifier.isSending(), kTimeout);
        notifier.close();
        QCOMPARE(notifier.shownId(), 0u);

        // A name that was never connected gives an unconnected QDBusConnection. Here isSending()
        // is checked without a wait, so show() may leave nothing pending.
        FreedesktopNotifier unconnected(QDBusConnection(QStringLiteral("no such connection")),
                                        options());
        unconnected.show(QStringLiteral("Pairing\u2026"), QString());
        unconnected.close();
        QVERIFY(!unconnected.isSending());

        FakeNotificationServer server(m_bus.address());
        QVERIFY(server.start());
        // The same notifier that found no service before. The list then holds "later" alone, so
        // the two earlier texts are not kept and sent afterwards.
        notifier.show(QStringLiteral("later"), QString());
        QTRY_COMPARE_WITH_TIMEOUT(shown(server), QStringList{"later|"}, kTimeout);
    }

    // What the app shows for each opened link while the panel is closed: the
    // panel's own lines, one notification updated in place; nothing while
    // the panel is open.
    void linksAreAnswered_data()
    {
        // "tool" is the shell body that runs behind the gate, and "expected" lists the calls in
        // the form that shown() gives them.
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<bool>("panelOpen");
        QTest::addColumn<QStringList>("expected"); // "<error>": the model's error line
        const QString valid = QStringLiteral("vyre://activate?token=s3cret&device=D&txn=T");
        // The status run prints two lines, "runner ok" and "more"; only the first becomes the
        // body.
        QTest::newRow("paired: the pairing line and the tool's first status line")
            << valid
            << QStringLiteral("[ \"$1\" = status ] && printf 'runner ok\\nmore\\n'; exit 0")
            << false
            << QStringList{"Pairing\u2026|",
                           "Paired \u2713 \u2014 registered: claude-desktop|runner ok"};
        QTest::newRow("the tool fails: the red error text")
            << valid << QStringLiteral("echo 'token expired' >&2; exit 3") << false
            << QStringList{"Pairing\u2026|", "<error>"};
        // No job starts for such a link, so there is no pairing line before the error.
        QTest::newRow("unrecognised link: the panel's line, token redacted")
            << QStringLiteral("https://example.com/x?token=s3cret") << QStringLiteral("exit 0")
            << false << QStringList{"<error>"};
        QTest::newRow("token without \"=\": incomplete")
            << QStringLiteral("vyre://activate?token&device=D&txn=T") << QStringLiteral("exit 0")
            << false << QStringList{"Link missing token / device / txn.|"};
        QTest::newRow("panel open: the panel shows it")
            << valid << QStringLiteral("exit 0") << true << QStringList{};
        QTest::newRow("panel open, unrecognised link")
            << QStringLiteral("https://example.com/x") << QStringLiteral("exit 0") << true
            << QStringList{};
    }
    void linksAreAnswered()
    {
        QFETCH(QString, link);
        QFETCH(QString, tool);
        QFETCH(bool, panelOpen);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The tool waits while the gate exists: the first notification is
        // seen before the job can end.
        fixtures::writeRecordingTool(dir.path(), kGate + tool);
        // The temporary QFile closes at the end of the statement, but the empty file stays, and
        // its existence is all that the tool looks at.
        QVERIFY(QFile(dir.filePath("gate")).open(QIODevice::WriteOnly));
        QSettingsStore settings(dir.filePath("settings.conf"));
        // The second place to look for the tool does not exist, so only the fixture can be found.
        PairingService pairing(settings, {dir.path(), dir.filePath("absent/moku-mcp")});
        FakeNotificationServer server(m_bus.address());
        QVERIFY(server.start());
        FreedesktopNotifier notifier(*m_app, options());
        LinkNotifications notifications(pairing, notifier, [panelOpen] { return panelOpen; });

        // linkHandled() comes second, when a rejected link has already left its error line in the
        // model.
        pairing.handleLink(link);
        notifications.linkHandled(link);
        // Rows that start a job wait for their first notification while the gate is still closed.
        // Otherwise a quick end could be merged with it and "Pairing…" might never be sent.
        if (!expected.isEmpty() && expected.first() == QStringLiteral("Pairing\u2026|"))
            QTRY_COMPARE_WITH_TIMEOUT(shown(server).size(), 1, kTimeout);
        QVERIFY(QFile::remove(dir.filePath("gate")));
        QTRY_COMPARE_WITH_TIMEOUT(pairing.jobsInFlight(), 0, kTimeout);
        // Puts the model's error in place of "<error>": its first line as the summary, the rest as
        // the body. "token expired" with its line feed becomes "token expired|". Rows that spell
        // out their text are not changed.
        if (const std::optional<QString> error = pairing.lastError()) {
            QVERIFY(!error->contains(QStringLiteral("s3cret")));
            expected.replaceInStrings(QStringLiteral("<error>"), error->section(u'\n', 0, 0) +
                                                                     u'|' +
                                                                     error->section(u'\n', 1));
        }
        // If the model had no error, the placeholder would still be there; this fails before the
        // comparison with the server's calls.
        QVERIFY(!expected.contains(QStringLiteral("<error>")));
        if (expected.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(!notifier.isSending(), kTimeout);
            QCOMPARE(shown(server), QStringList{});
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(shown(server).size(), expected.size(), kTimeout);
        QCOMPARE(shown(server), expected);
        // Every later call names the first call's id, so the user sees one notification that
        // changes. With a single call the loop has nothing to check.
        for (const FakeNotificationServer::Call &call : server.calls().mid(1))
            QCOMPARE(call.replacesId, server.calls().first().id);
    }

    // A pairing that ends after the panel was opened: the panel shows the end,
    // and the notification that said "Pairing…" goes away.
    void panelOpenedMeanwhile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        fixtures::writeRecordingTool(dir.path(), kGate + QStringLiteral("exit 0"));
        QVERIFY(QFile(dir.filePath("gate")).open(QIODevice::WriteOnly));
        QSettingsStore settings(dir.filePath("settings.conf"));
        PairingService pairing(settings, {dir.path(), dir.filePath("absent/moku-mcp")});
        FakeNotificationServer server(m_bus.address());
        QVERIFY(server.start());
        FreedesktopNotifier notifier(*m_app, options());
        // Captured by reference, unlike in linksAreAnswered, so that the answer can change while
        // the job runs.
        bool panelOpen = false;
        LinkNotifications notifications(pairing, notifier, [&panelOpen] { return panelOpen; });
        const QString link = QStringLiteral("vyre://activate?token=t&device=D&txn=T");
        pairing.handleLink(link);
        notifications.linkHandled(link);
        QTRY_COMPARE_WITH_TIMEOUT(shown(server), QStringList{"Pairing\u2026|"}, kTimeout);
        // Set before the gate opens: the job can end only after this, with the panel already open.
        panelOpen = true;
        QVERIFY(QFile::remove(dir.filePath("gate")));
        QTRY_COMPARE_WITH_TIMEOUT(pairing.jobsInFlight(), 0, kTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(server.closeCalls().size(), 1, kTimeout);
        // Still one call: the result of the pairing is not sent, and the close concerns the
        // notification shown at the start.
        QCOMPARE(shown(server), QStringList{"Pairing\u2026|"});
        QCOMPARE(server.closeCalls().first(), server.calls().first().id);
    }
};

// Supplies main() with a QCoreApplication: an event loop for D-Bus and the processes, with no
// display needed.
QTEST_GUILESS_MAIN(TestNotifications)
#include "tst_notifications.moc"
