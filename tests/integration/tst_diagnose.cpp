// `vyre-runner --diagnose`, run as users run it (bin/vyre-runner hands the
// option to the application): on a private bus with a tray watcher, a host
// and a notification server; with no bus, no display, or ones that do not
// answer; and against an X server with and without a tray.

#include "common/FakeNotificationServer.h"
#include "common/FakeStatusNotifierWatcher.h"
#include "common/Fixtures.h"
#include "common/TestBus.h"
#include "common/TestXServer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

struct Report
{
    int exitCode = -1;
    bool crashed = false;
    qint64 ms = 0;
    QStringList lines;
    QString errors;
};

} // namespace

class TestDiagnose : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;

    QString path(const QString &name) const { return m_dir->filePath(name); }

    /// A clean environment in the test's folder: no bus, no display, and an
    /// xdg-mime on PATH that names the handler as a desktop would.
    QProcessEnvironment baseEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY",
                                 "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "QT_LOGGING_RULES"})
            env.remove(QString::fromLatin1(name));
        env.insert("HOME", path("home"));
        env.insert("XDG_CONFIG_HOME", path("home/.config"));
        env.insert("XDG_CACHE_HOME", path("home/.cache"));
        env.insert("XDG_RUNTIME_DIR", path("run"));
        env.insert("PATH", path("bin") + u':' + env.value("PATH"));
        return env;
    }

    /// Runs the report, keeping this test's event loop (and the fakes on it) going.
    Report diagnose(const QProcessEnvironment &env)
    {
        QProcess process;
        process.setProcessEnvironment(env);
        QSignalSpy finished(&process, &QProcess::finished);
        QElapsedTimer took;
        took.start();
        process.start(qEnvironmentVariable("VYRE_RUNNER_BIN"), {QStringLiteral("--diagnose")});
        Report report;
        if (!process.waitForStarted() || !finished.wait(30000)) {
            process.kill();
            process.waitForFinished();
            return report;
        }
        report.ms = took.elapsed();
        report.exitCode = process.exitCode();
        report.crashed = process.exitStatus() != QProcess::NormalExit;
        report.lines = QString::fromLocal8Bit(process.readAllStandardOutput()).split(u'\n');
        report.errors = QString::fromLocal8Bit(process.readAllStandardError());
        return report;
    }

    /// Checks that every one of `expected` is a line of `report`, or begins
    /// one where it ends with "…".
    static bool shows(const Report &report, const QStringList &expected, QString *missing)
    {
        for (const QString &want : expected) {
            const bool prefix = want.endsWith(u'…');
            const QString text = prefix ? want.chopped(1) : want;
            const bool found =
                std::any_of(report.lines.cbegin(), report.lines.cend(), [&](const QString &line) {
                    return prefix ? line.startsWith(text) : line == text;
                });
            if (!found) {
                *missing = want + QStringLiteral(" not in:\n") + report.lines.join(u'\n') +
                           QStringLiteral("\nstderr:\n") + report.errors;
                return false;
            }
        }
        return true;
    }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QVERIFY(QDir().mkpath(path("home/.config")));
        QVERIFY(QDir().mkpath(path("bin")));
        QVERIFY(QDir().mkdir(path("run")));
        QVERIFY(QFile::setPermissions(path("run"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        fixtures::writeScript(path("bin"), "xdg-mime",
                              "[ \"$*\" = 'query default x-scheme-handler/vyre' ] || exit 5\n"
                              "echo vyre-runner.desktop");
    }

    void cleanup() { m_dir.reset(); }

    // With the desktop's services on the bus, the report names each of them
    // as they answer.
    void desktopServices()
    {
        TestBus bus;
        QVERIFY2(bus.start(), qPrintable(bus.errorString()));
        FakeStatusNotifierWatcher watcher(bus.address());
        QVERIFY(watcher.start());
        FakeNotificationServer notifications(bus.address());
        QVERIFY(notifications.start());

        // A tray host, and one item registered with the watcher.
        QDBusConnection host = QDBusConnection::connectToBus(bus.address(), "diagnose-host");
        QVERIFY(host.isConnected());
        QVERIFY(host.registerService("org.kde.StatusNotifierHost-4242"));
        QDBusMessage registration = QDBusMessage::createMethodCall(
            "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
            "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem");
        registration << QStringLiteral("/StatusNotifierItem");
        const QDBusPendingCall registered = host.asyncCall(registration);
        QTRY_VERIFY(registered.isFinished());
        QVERIFY(!registered.isError());
        QCOMPARE(watcher.items().size(), 1);

        QProcessEnvironment env = baseEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        env.insert("XDG_SESSION_TYPE", "wayland");
        env.insert("XDG_CURRENT_DESKTOP", "sway");
        env.insert("WAYLAND_DISPLAY", "wayland-9");
        const Report report = diagnose(env);
        QCOMPARE(report.exitCode, 0);
        QVERIFY(!report.crashed);
        QString missing;
        QVERIFY2(
            shows(report,
                  {"  version: vyre-runner …", "  Qt running: " + QString(qVersion()),
                   "  XDG_SESSION_TYPE: wayland", "  XDG_CURRENT_DESKTOP: sway",
                   "  WAYLAND_DISPLAY set: yes", "  DISPLAY set: no", "  address: " + bus.address(),
                   "  connected: yes", "  watcher owner: :1.…", "  host registered: yes",
                   "  items: 1", "  hosts: org.kde.StatusNotifierHost-4242", "  server owner: :1.…",
                   "  server information: fake, tests, 1, 1.2", "  capabilities: actions, body",
                   "  x display: not set", "  vyre handler: vyre-runner.desktop", "  found: …",
                   "  would run: yes", "  unit: net.tenvoro.vyrep0.runner.watch.service",
                   // No user manager on this bus: the app reads no state.
                   "  unit file state: unknown (…", "  status: Runner: unknown",
                   "  settings file: " + path("home/.config/VYRERunner/VYRERunner.conf"),
                   "  settings usable: yes (not there yet; made on the first save)",
                   "  runtime folder: " + path("run"), "  runtime folder usable: yes"},
                  &missing),
            qPrintable(missing));
        // The watcher's owner is named with the program behind it: this test.
        QFile comm(QStringLiteral("/proc/self/comm"));
        QVERIFY(comm.open(QIODevice::ReadOnly));
        const QString owner = QStringLiteral(" (%1, pid %2)")
                                  .arg(QString::fromLocal8Bit(comm.readAll()).trimmed())
                                  .arg(QCoreApplication::applicationPid());
        QVERIFY2(std::any_of(report.lines.cbegin(), report.lines.cend(),
                             [&](const QString &line) {
                                 return line.startsWith(QStringLiteral("  watcher owner: :1.")) &&
                                        line.endsWith(owner);
                             }),
                 qPrintable(report.lines.join(u'\n')));
        // Each call answered: far from the two seconds a silent one would take.
        QVERIFY2(report.ms < 2000, qPrintable(QString::number(report.ms)));
    }

    void withoutServices_data()
    {
        QTest::addColumn<QString>("busAddress"); // empty: none set
        QTest::addColumn<QString>("display");    // empty: none set
        QTest::addColumn<QStringList>("expected");

        const QStringList noBus{"  connected: no (…", "  watcher: unknown (no session bus)",
                                "  server: unknown (no session bus)",
                                "  status: unknown (no session bus)"};
        QTest::newRow("no bus, no display")
            << QString() << QString()
            << noBus + QStringList{"  address: none", "  x display: not set"};
        QTest::newRow("a bus address nobody listens on")
            << "unix:path=/nonexistent/vyre-bus" << QString()
            << noBus + QStringList{"  address: unix:path=/nonexistent/vyre-bus"};
        QTest::newRow("a display nobody serves")
            << QString() << ":987"
            << noBus + QStringList{"  DISPLAY set: yes",
                                   "  x display: cannot connect to the X display"};
    }

    // Nothing to ask: the report still ends at once, complete, with 0.
    void withoutServices()
    {
        QFETCH(QString, busAddress);
        QFETCH(QString, display);
        QFETCH(QStringList, expected);
        QProcessEnvironment env = baseEnvironment();
        if (!busAddress.isEmpty())
            env.insert("DBUS_SESSION_BUS_ADDRESS", busAddress);
        if (!display.isEmpty())
            env.insert("DISPLAY", display);
        const Report report = diagnose(env);
        QCOMPARE(report.exitCode, 0);
        QString missing;
        QVERIFY2(shows(report, expected + QStringList{"files", "  runtime folder usable: yes"},
                       &missing),
                 qPrintable(missing));
        QVERIFY2(report.ms < 5000, qPrintable(QString::number(report.ms)));
    }

    // A bus that takes connections and never answers is waited for only so
    // long: the rest of the report follows, and it ends with 0.
    void silentBus()
    {
        // A listening socket that no one reads: the bus handshake never ends.
        QProcess listener;
        const QString socket = path("silent-bus");
        listener.start("python3", {"-c",
                                   "import socket,sys,time\n"
                                   "s=socket.socket(socket.AF_UNIX)\n"
                                   "s.bind(sys.argv[1]); s.listen(8)\n"
                                   "print('ready', flush=True)\n"
                                   "time.sleep(120)\n",
                                   socket});
        QVERIFY(listener.waitForReadyRead(10000));
        QProcessEnvironment env = baseEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket);
        const Report report = diagnose(env);
        listener.kill();
        listener.waitForFinished();
        QCOMPARE(report.exitCode, 0);
        QString missing;
        QVERIFY2(shows(report,
                       {"  connected: no (no answer within 2000 ms)",
                        "  watcher: unknown (no session bus)", "  runtime folder usable: yes"},
                       &missing),
                 qPrintable(missing));
        QVERIFY2(report.ms < 5000, qPrintable(QString::number(report.ms)));
    }

    void xembedTray_data()
    {
        QTest::addColumn<bool>("withTray");
        QTest::newRow("no tray") << false;
        QTest::newRow("trayer") << true;
    }

    // On an X server, the tray selection and who owns it.
    void xembedTray()
    {
        QFETCH(bool, withTray);
        if (QStandardPaths::findExecutable("Xvfb").isEmpty() ||
            (withTray && QStandardPaths::findExecutable("trayer").isEmpty()))
            QSKIP("needs Xvfb and trayer");
        TestXServer x;
        QVERIFY2(x.start(), qPrintable(x.errorString()));
        QProcessEnvironment env = baseEnvironment();
        env.insert("DISPLAY", x.display());
        QProcess trayer;
        if (withTray) {
            trayer.setProcessEnvironment(env);
            trayer.start("trayer", {"--edge", "top", "--SetDockType", "true"});
            QVERIFY(trayer.waitForStarted());
        }
        // trayer takes the selection a moment after it starts.
        Report report;
        QString missing;
        const QString owner = withTray ? QStringLiteral("  selection owner: 0x…")
                                       : QStringLiteral("  selection owner: none");
        QElapsedTimer waited;
        waited.start();
        do {
            report = diagnose(env);
        } while (!shows(report, {owner}, &missing) && !waited.hasExpired(10000));
        if (withTray) {
            trayer.terminate();
            trayer.waitForFinished();
        }
        QCOMPARE(report.exitCode, 0);
        QVERIFY2(shows(report,
                       {"  x display: reachable", "  selection: _NET_SYSTEM_TRAY_S0", owner},
                       &missing),
                 qPrintable(missing));
    }
};

QTEST_GUILESS_MAIN(TestDiagnose)
#include "tst_diagnose.moc"
