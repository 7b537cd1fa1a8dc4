// Login items as systemd user units, against a real `systemd --user` on a
// private session bus (tests/integration/systemd-user-session.sh), with the
// stand-in tool as the watch agent's program.

#include "common/FakeFolderChooser.h"
#include "common/FakeLoginItems.h"
#include "common/Fixtures.h"
#include "common/TestBus.h"
#include "common/WriteResultText.h"
#include "platform/linux/systemd/SystemdLoginItems.h"
#include "platform/qt/QSettingsStore.h"
#include "runner/RunnerAgent.h"
#include "tool/MokuMcp.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/stat.h>

namespace {

// Checks SystemdLoginItems by registering and unregistering agents with a live manager and looking
// at the effect from outside. A bash script starts the private session and prints its bus address;
// the test connects there, lays out a resources folder with the tool and the unit definitions, and
// builds the shared object on both. Tests then compare its answers with direct D-Bus calls, with
// files in the unit folder, and with the pid file and process of the running tool. They share one
// manager, so init() brings the unit back to unregistered before each test.
const QString kUnit = QStringLiteral("net.tenvoro.vyrep0.runner.watch.service");
// Has a definition among the resources, but no test registers it, so it shows how an agent looks
// before its first registration.
const QString kOtherAgent = QStringLiteral("net.tenvoro.vyrep0.test.other.plist");
const QString kBusName = QStringLiteral("vyre-test-user-manager");

QString sessionScript()
{
    return QStringLiteral(VYRE_SOURCE_DIR "/tests/integration/systemd-user-session.sh");
}

// Signal 0 only tests whether the process can be signalled. The guard matters because watchPid()
// gives 0 without a pid file, and kill(0, 0) would address the test's own process group and
// succeed. An exited process that has not been reaped still counts as alive, so a check right
// after its end may need to retry.
bool processAlive(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0 &&
           QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid));
}

} // namespace

// initTestCase() fills the members in order of dependence: session folder, bus connection,
// resources, then the object under test, whose options copy the earlier ones. The temporary folder
// is declared first and therefore destroyed last, after the members that use paths inside it.
class TestSystemdLoginItems : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_session;   ///< the manager's HOME, XDG dirs and bus live here
    QString m_resources; ///< an application resources folder with spaces and specials in its path
    QDBusConnection m_bus{QString()};
    std::unique_ptr<SystemdLoginItems> m_items;

    QString stateFile(const QString &name) const
    {
        return m_session + QStringLiteral("/state/") + name;
    }
    QString unitDir() const { return m_session + QStringLiteral("/config/systemd/user"); }
    QString tool() const { return m_resources + QStringLiteral("/moku-mcp"); }
    // The fallback path lies in a folder that no test creates, so a tool that runs must have come
    // from the resources folder.
    ToolPaths tools() const { return {m_resources, m_dir.filePath(QStringLiteral("no/moku-mcp"))}; }

    // Gives each object the shared unit folder and bus but its own tool location. The lambda
    // captures the paths by value, since some callers pass temporaries that are gone by the time
    // the program is looked up.
    SystemdLoginItemsOptions options(const ToolPaths &toolPaths) const
    {
        SystemdLoginItemsOptions o;
        o.bus = m_bus;
        o.resourcesDir = toolPaths.resourcesDir;
        o.locateProgram = [toolPaths] { return watchAgentProgram(toolPaths); };
        o.unitDir = unitDir();
        o.jobTimeout = std::chrono::seconds(60);
        return o;
    }

    // Talks to the manager directly, past SystemdLoginItems, so that a test can set up or confirm
    // a state independently. The argument types form the D-Bus signature: a QStringList goes out
    // as an array of strings and a bool as a boolean, which is what the mask and unmask methods
    // take. Blocks for up to 30 seconds.
    QDBusMessage callManager(const QString &method, const QVariantList &args)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.systemd1"), QStringLiteral("/org/freedesktop/systemd1"),
            QStringLiteral("org.freedesktop.systemd1.Manager"), method);
        call.setArguments(args);
        return m_bus.call(call, QDBus::Block, 30000);
    }
    // On failure the D-Bus error name takes the place of the state, so a failed comparison prints
    // the reason rather than an empty string.
    QString unitFileState(const QString &unit)
    {
        const QDBusMessage reply = callManager(QStringLiteral("GetUnitFileState"), {unit});
        return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toString()
                                                          : reply.errorName();
    }
    // Gives 0 for a missing file and for content that is not a number, such as a file created but
    // not yet filled, so callers can poll for a value above 0.
    qint64 watchPid() const
    {
        QFile file(stateFile(QStringLiteral("watch.pid")));
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
    }
    QStringList commandLine(qint64 pid) const
    {
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // The kernel ends each argument with a NUL, so a command of two arguments splits into
        // three parts, the last one empty and dropped below.
        QStringList args = QString::fromLocal8Bit(file.readAll()).split(QChar(0));
        if (!args.isEmpty() && args.last().isEmpty())
            args.removeLast();
        return args;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_session = m_dir.filePath(QStringLiteral("session"));
        QVERIFY(QDir().mkpath(m_session));
        QProcess script;
        // The script receives the test's own process id and leaves the session running when it
        // exits. Its standard output must hold nothing but the bus address, because the whole of
        // it, trimmed, is used as one.
        script.start(QStringLiteral("bash"), {sessionScript(), QStringLiteral("start"), m_session,
                                              QString::number(QCoreApplication::applicationPid())});
        QVERIFY(script.waitForFinished(90000));
        const QString address = QString::fromLocal8Bit(script.readAllStandardOutput()).trimmed();
        QVERIFY2(script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0,
                 qPrintable(QString::fromLocal8Bit(script.readAllStandardError())));

        m_bus = QDBusConnection::connectToBus(address, kBusName);
        QVERIFY2(m_bus.isConnected(), qPrintable(m_bus.lastError().message()));

        // The tool and the unit definitions as an installed application has
        // them, in a folder whose path systemd has to take literally.
        m_resources = m_dir.filePath(QStringLiteral("VYRE Runner %n $HOME; ok/share/vyre-runner"));
        QVERIFY(QDir().mkpath(m_resources));
        QVERIFY(QFile::copy(fixtures::standInTool(), tool()));
        const QString shipped =
            QStringLiteral(VYRE_BINARY_DIR "/share/vyre-runner/") + kUnit + QStringLiteral(".in");
        QVERIFY2(QFile::copy(shipped, m_resources + u'/' + kUnit + QStringLiteral(".in")),
                 qPrintable(shipped));
        // The same definition under the second agent's name makes that agent known but
        // unregistered; without it the status would be NotFound instead of NotRegistered.
        QVERIFY(QFile::copy(
            shipped, m_resources + QStringLiteral("/net.tenvoro.vyrep0.test.other.service.in")));

        // The tool's state (watch.pid, the watched folder) goes where the
        // manager's services put theirs.
        qputenv("MOKU_STATE_DIR", QFile::encodeName(m_session + QStringLiteral("/state")));
        m_items = std::make_unique<SystemdLoginItems>(options(tools()));
    }

    // Tears down in reverse: first the object that uses the connection, then the connection's
    // name, and the session last, so the object is gone before its manager is stopped.
    void cleanupTestCase()
    {
        m_items.reset();
        QDBusConnection::disconnectFromBus(kBusName);
        QProcess::execute(QStringLiteral("bash"),
                          {sessionScript(), QStringLiteral("stop"), m_session});
        qunsetenv("MOKU_STATE_DIR");
    }

    void init()
    {
        // Every test starts with the agent unregistered.
        const QDBusMessage unmasked =
            callManager(QStringLiteral("UnmaskUnitFiles"), {QStringList{kUnit}, false});
        QVERIFY2(unmasked.type() == QDBusMessage::ReplyMessage,
                 qPrintable(unmasked.errorMessage()));
        // maskedUnitNeedsTheUser() leaves its mask behind, and a masked unit refuses registration.
        // Asking for the state again confirms that the manager has really dropped the mask; the
        // failure message adds the changes it reported.
        QVERIFY2(
            !unitFileState(kUnit).startsWith(QStringLiteral("masked")),
            qPrintable(unitFileState(kUnit) + u' ' + QVariant(unmasked.arguments()).toString()));
        QCOMPARE(QCoro::waitFor(m_items->unregisterAgent(kRunnerAgentPlist)),
                 WriteResult::success());
        // A pid file left from the previous test would satisfy the next wait for watchPid() > 0
        // with a process that has already been stopped.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(stateFile(QStringLiteral("watch.pid"))), 20000);
    }

    void cleanup()
    {
        if (!QTest::currentTestFailed())
            return;
        // What the manager knew when the test failed.
        QProcess systemctl;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // systemctl finds the user manager through this folder; without the override it would
        // describe the session of whoever runs the test.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_session + QStringLiteral("/run"));
        systemctl.setProcessEnvironment(env);
        systemctl.setProcessChannelMode(QProcess::MergedChannels);
        systemctl.start(QStringLiteral("systemctl"),
                        {QStringLiteral("--user"), QStringLiteral("--no-pager"),
                         QStringLiteral("status"), QStringLiteral("--full"), kUnit});
        systemctl.waitForFinished(10000);
        qWarning().noquote() << "unit status:\n" << systemctl.readAll();
        QFile log(m_session + QStringLiteral("/systemd.log"));
        if (log.open(QIODevice::ReadOnly))
            qWarning().noquote() << "manager log:\n" << log.readAll().right(4000);
    }

    void statusBeforeRegistering()
    {
        QCOMPARE(m_items->status(kOtherAgent), LoginItemsService::Status::NotRegistered);
        // The manager's own answer, as the status reads it.
        const SystemdLoginItems::UnitFileState unknown = m_items->unitFileState(kOtherAgent);
        QCOMPARE(unknown.unit, QStringLiteral("net.tenvoro.vyrep0.test.other.service"));
        QVERIFY(unknown.missing);
        // An absent unit is a definite answer: missing is set and there is no state.
        // unreachableManager() shows the other case without a state, where missing stays false and
        // an error is given.
        QCOMPARE(unknown.state, std::nullopt);
        // An agent name that climbs out of its folder maps to no unit name at all, so no file
        // elsewhere is looked up for it.
        QVERIFY(m_items->unitFileState(QStringLiteral("../escape.plist")).unit.isEmpty());
        // Without its definition among the resources there is nothing to register.
        SystemdLoginItems bare(options({m_dir.filePath(QStringLiteral("empty")), QString()}));
        QCOMPARE(bare.status(kOtherAgent), LoginItemsService::Status::NotFound);
        QCOMPARE(bare.status(QStringLiteral("../escape.plist")),
                 LoginItemsService::Status::NotFound);
        // Unregistering what was never registered is not an error.
        QCOMPARE(QCoro::waitFor(m_items->unregisterAgent(kOtherAgent)), WriteResult::success());
        QVERIFY(
            !QFile::exists(unitDir() + QStringLiteral("/net.tenvoro.vyrep0.test.other.service")));
    }

    void registerRunsTheWatchMode()
    {
        QCOMPARE(QCoro::waitFor(m_items->registerAgent(kRunnerAgentPlist)), WriteResult::success());
        QCOMPARE(unitFileState(kUnit), QStringLiteral("enabled"));
        QCOMPARE(m_items->unitFileState(kRunnerAgentPlist).state,
                 std::optional<QString>(QStringLiteral("enabled")));
        QCOMPARE(m_items->status(kRunnerAgentPlist), LoginItemsService::Status::Enabled);
        QVERIFY(
            QFileInfo(unitDir() + QStringLiteral("/default.target.wants/") + kUnit).isSymLink());

        // The manager started the stand-in tool in its watch mode, from the
        // path with spaces, "%" and "$" kept literally.
        QTRY_VERIFY_WITH_TIMEOUT(watchPid() > 0, 20000);
        const qint64 pid = watchPid();
        QVERIFY(processAlive(pid));
        // systemd would replace %n with the unit name and split the command at an unquoted space,
        // so an exact match of both arguments shows that the path was escaped as needed in the
        // unit.
        QCOMPARE(commandLine(pid), (QStringList{tool(), QStringLiteral("watch")}));
        // The unit written is the definition with the ExecStart= value filled
        // in, and nothing else changed (its comment names the placeholder).
        QFile shipped(m_resources + u'/' + kUnit + QStringLiteral(".in"));
        QFile written(unitDir() + u'/' + kUnit);
        QVERIFY(shipped.open(QIODevice::ReadOnly) && written.open(QIODevice::ReadOnly));
        const QStringList before = QString::fromUtf8(shipped.readAll()).split(u'\n');
        const QStringList after = QString::fromUtf8(written.readAll()).split(u'\n');
        QCOMPARE(after.size(), before.size());
        for (qsizetype i = 0; i < before.size(); ++i) {
            if (before[i].startsWith(QStringLiteral("ExecStart=")))
                QVERIFY(!after[i].contains(QStringLiteral("@MOKU_MCP@")));
            else
                QCOMPARE(after[i], before[i]);
        }
        // Guards the comparison itself: the placeholder has to occur at least twice in the
        // definition, in the command and in a comment, or the loop would not show that only the
        // command is filled in.
        QVERIFY(before.join(u'\n').count(QStringLiteral("@MOKU_MCP@")) > 1);

        QCOMPARE(QCoro::waitFor(m_items->unregisterAgent(kRunnerAgentPlist)),
                 WriteResult::success());
        // The unit file stays in place; the state reads disabled because the enabling link is
        // gone.
        QCOMPARE(unitFileState(kUnit), QStringLiteral("disabled"));
        QCOMPARE(m_items->status(kRunnerAgentPlist), LoginItemsService::Status::NotRegistered);
        // Stopped before unregister completed: the tool removed its pid file on SIGTERM.
        QVERIFY(!QFile::exists(stateFile(QStringLiteral("watch.pid"))));
        QTRY_VERIFY_WITH_TIMEOUT(!processAlive(pid), 10000);
    }

    void runnerStartWatchesMissionsAndStops()
    {
        QTemporaryDir settingsDir;
        QSettingsStore settings(settingsDir.filePath(QStringLiteral("settings.ini")));
        FakeFolderChooser chooser;
        const QString home = m_dir.filePath(QStringLiteral("user home"));
        const QString documents =
            home + QStringLiteral("/Library/Mobile Documents/iCloud~net~tenvoro~vyrep0/Documents");
        QVERIFY(QDir().mkpath(documents));
        RunnerAgent agent(settings, *m_items, chooser, tools(), home);

        agent.refresh();
        QCOMPARE(agent.statusText(), QStringLiteral("Runner: off"));
        QCoro::waitFor(agent.start());
        QCOMPARE(agent.lastError(), std::nullopt);
        QCOMPARE(agent.statusText(), QStringLiteral("Runner: on (registered)"));
        QTRY_VERIFY_WITH_TIMEOUT(watchPid() > 0, 20000);
        const qint64 firstPid = watchPid();

        // The agent watches the iCloud missions folder that start() configured.
        QFile mission(documents + QStringLiteral("/VYREMissions/mission-1.json"));
        // Only Documents was created above, and QFile does not create folders, so opening the file
        // also shows that start() made VYREMissions.
        QVERIFY(mission.open(QIODevice::WriteOnly));
        mission.close();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(stateFile(QStringLiteral("missions.log"))), 20000);

        // A lane change while enabled restarts the agent.
        chooser.choice = m_dir.filePath(QStringLiteral("picked/Other Missions"));
        agent.chooseFolderLane();
        // chooseFolderLane() returns before its work is done, so the count of jobs has to reach 0
        // before the results can be read.
        QTRY_COMPARE_WITH_TIMEOUT(agent.jobsInFlight(), 0, 60000);
        QCOMPARE(agent.lastError(), std::nullopt);
        QCOMPARE(agent.laneLabel(), QStringLiteral("Other Missions"));
        QCOMPARE(agent.statusText(), QStringLiteral("Runner: on (registered)"));
        // A new pid is the proof of a restart: had the old process simply kept running, the pid
        // file would still name it.
        QTRY_VERIFY_WITH_TIMEOUT(watchPid() > 0 && watchPid() != firstPid, 20000);
        QVERIFY(!processAlive(firstPid));

        const qint64 secondPid = watchPid();
        QCoro::waitFor(agent.stop());
        QCOMPARE(agent.lastError(), std::nullopt);
        QCOMPARE(agent.statusText(), QStringLiteral("Runner: off"));
        QTRY_VERIFY_WITH_TIMEOUT(!processAlive(secondPid), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(agent.jobsInFlight(), 0, 30000);
    }

    void maskedUnitNeedsTheUser()
    {
        // The user has masked the unit before the runner ever wrote it (a
        // mask cannot share the folder with the runner's unit file).
        QFile::remove(unitDir() + u'/' + kUnit);
        // The two flags are runtime and force. With both false the mask is a lasting one in the
        // configuration folder, and the call fails if a file already has that name, hence the
        // removal above.
        const QDBusMessage masked =
            callManager(QStringLiteral("MaskUnitFiles"), {QStringList{kUnit}, false, false});
        QVERIFY2(masked.type() == QDBusMessage::ReplyMessage, qPrintable(masked.errorMessage()));
        QCOMPARE(unitFileState(kUnit), QStringLiteral("masked"));
        QCOMPARE(m_items->status(kRunnerAgentPlist), LoginItemsService::Status::RequiresApproval);
        const WriteResult failure = QCoro::waitFor(m_items->registerAgent(kRunnerAgentPlist));
        QVERIFY(!failure.ok());
        QVERIFY2(failure.errorText().contains(QStringLiteral("masked")),
                 qPrintable(failure.errorText()));
        // The mask is left as the user made it.
        QCOMPARE(QFileInfo(unitDir() + u'/' + kUnit).symLinkTarget(), QStringLiteral("/dev/null"));
        QCOMPARE(m_items->status(kRunnerAgentPlist), LoginItemsService::Status::RequiresApproval);
        QCOMPARE(watchPid(), 0);

        // The panel's view of it.
        QTemporaryDir settingsDir;
        QSettingsStore settings(settingsDir.filePath(QStringLiteral("settings.ini")));
        FakeFolderChooser chooser;
        RunnerAgent agent(settings, *m_items, chooser, tools(),
                          m_dir.filePath(QStringLiteral("no home")));
        QCoro::waitFor(agent.start());
        QCOMPARE(agent.lastError(), std::optional<QString>(failure.errorText()));
        QCOMPARE(agent.statusText(),
                 QStringLiteral("Runner: needs approval in System Settings \u203a Login Items"));
        QTRY_COMPARE_WITH_TIMEOUT(agent.jobsInFlight(), 0, 30000);
    }

    void failedStartIsRolledBack()
    {
        // systemd cannot execute a tool that is not executable.
        const QString resources = m_dir.filePath(QStringLiteral("broken"));
        QVERIFY(QDir().mkpath(resources));
        // The last argument leaves out the execute permission. The file is still found and taken
        // as the program, so the failure comes only when systemd tries to run it.
        fixtures::writeScript(resources, QStringLiteral("moku-mcp"), QStringLiteral("exit 0"),
                              false);
        QVERIFY(QFile::copy(m_resources + u'/' + kUnit + QStringLiteral(".in"),
                            resources + u'/' + kUnit + QStringLiteral(".in")));
        SystemdLoginItems broken(options({resources, QString()}));
        const WriteResult failure = QCoro::waitFor(broken.registerAgent(kRunnerAgentPlist));
        QVERIFY(!failure.ok());
        QVERIFY2(
            failure.errorText().startsWith(QStringLiteral("The watch agent couldn't be started")),
            qPrintable(failure.errorText()));
        // A unit left enabled would be tried again at each login, so the failed start has to undo
        // the registration.
        QCOMPARE(broken.status(kRunnerAgentPlist), LoginItemsService::Status::NotRegistered);
    }

    void refusedToolLocations()
    {
        // A path systemd would reject, or that could add lines to the unit,
        // never reaches the unit file.
        for (const QString &name :
             {QStringLiteral("quote\"d"), QStringLiteral("line\nExecStartPre=/bin/false")}) {
            // Written as it stands, the second name would end the ExecStart= line after "line" and
            // make "ExecStartPre=/bin/false/moku-mcp" a directive of its own.
            const QString resources = m_dir.filePath(name);
            QVERIFY(QDir().mkpath(resources));
            QVERIFY(QFile::copy(tool(), resources + QStringLiteral("/moku-mcp")));
            QVERIFY(QFile::copy(m_resources + u'/' + kUnit + QStringLiteral(".in"),
                                resources + u'/' + kUnit + QStringLiteral(".in")));
            SystemdLoginItems odd(options({resources, QString()}));
            const WriteResult failure = QCoro::waitFor(odd.registerAgent(kRunnerAgentPlist));
            QVERIFY(!failure.ok());
            QVERIFY2(failure.errorText().contains(QStringLiteral("can't run moku-mcp")),
                     qPrintable(failure.errorText()));
            QCOMPARE(unitFileState(kUnit), QStringLiteral("disabled"));
        }
        // A tool that others can change, or put another in place of, would
        // run at every login: refused with the line a tool run gives, and
        // the unit is not pointed at it.
        for (const bool viaFolder : {false, true}) {
            const QString resources = m_dir.filePath(viaFolder ? QStringLiteral("open-folder")
                                                               : QStringLiteral("open-tool"));
            QVERIFY(QDir().mkpath(resources));
            QVERIFY(QFile::copy(tool(), resources + QStringLiteral("/moku-mcp")));
            QVERIFY(QFile::copy(m_resources + u'/' + kUnit + QStringLiteral(".in"),
                                resources + u'/' + kUnit + QStringLiteral(".in")));
            const QString open = viaFolder ? resources : resources + QStringLiteral("/moku-mcp");
            // Each round opens one kind of access: 0775 lets the group write to the folder, 0757
            // lets others write to the tool while the group cannot. The message has to name
            // whichever of the two is open.
            QCOMPARE(::chmod(QFile::encodeName(open).constData(), viaFolder ? 0775 : 0757), 0);
            SystemdLoginItems shared(options({resources, QString()}));
            QCOMPARE(QCoro::waitFor(shared.registerAgent(kRunnerAgentPlist)),
                     WriteResult::failure(
                         QStringLiteral("moku-mcp not run: bad permissions on %1 (writable by "
                                        "group or others)")
                             .arg(open)));
            QCOMPARE(unitFileState(kUnit), QStringLiteral("disabled"));
            QFile unitFile(unitDir() + u'/' + kUnit);
            // Either no unit file can be read or it does not mention the refused folder; the path
            // is compared in encoded form because the file is read as bytes.
            QVERIFY(!unitFile.open(QIODevice::ReadOnly) ||
                    !unitFile.readAll().contains(QFile::encodeName(resources)));
        }
        // No tool at all.
        SystemdLoginItems missing(options({m_dir.filePath(QStringLiteral("empty")), QString()}));
        QCOMPARE(QCoro::waitFor(missing.registerAgent(kRunnerAgentPlist)),
                 WriteResult::failure("moku-mcp not found (" +
                                      m_dir.filePath(QStringLiteral("empty")) + ")"));
    }

    void unreachableManager()
    {
        SystemdLoginItemsOptions o = options(tools());
        // Nothing listens at this path, so the connection fails but still takes up its name, which
        // is why it is disconnected at the end.
        o.bus = QDBusConnection::connectToBus(QStringLiteral("unix:path=") +
                                                  m_dir.filePath(QStringLiteral("no-bus")),
                                              QStringLiteral("vyre-test-nowhere"));
        QVERIFY(!o.bus->isConnected());
        SystemdLoginItems nowhere(o);
        // A manager that cannot be asked gives Unknown, not NotRegistered, so a lost connection is
        // not mistaken for an agent that is off.
        QCOMPARE(nowhere.status(kRunnerAgentPlist), LoginItemsService::Status::Unknown);
        const SystemdLoginItems::UnitFileState unread = nowhere.unitFileState(kRunnerAgentPlist);
        QCOMPARE(unread.state, std::nullopt);
        QVERIFY(!unread.missing);
        QVERIFY(!unread.error.isEmpty());
        QVERIFY(!QCoro::waitFor(nowhere.registerAgent(kRunnerAgentPlist)).ok());
        QVERIFY(!QCoro::waitFor(nowhere.unregisterAgent(kRunnerAgentPlist)).ok());
        QDBusConnection::disconnectFromBus(QStringLiteral("vyre-test-nowhere"));
    }

    // A session bus without a user manager on it, where the bus could start
    // one: a program that never takes the name (the status call would wait
    // out its whole timeout) and records that it was started.
    void managerNotRunning()
    {
        const QString dir = m_dir.filePath(QStringLiteral("bus-without-manager"));
        QVERIFY(QDir().mkpath(dir + QStringLiteral("/services")));
        const QString started = dir + QStringLiteral("/manager-started");
        const QString program =
            fixtures::writeScript(dir, QStringLiteral("fake-manager"),
                                  QStringLiteral("touch '%1'\nexec sleep 2").arg(started));
        // Makes the name activatable: the bus would run the program for a message to
        // org.freedesktop.systemd1 that does not ask it to refrain from starting a service.
        QFile service(dir + QStringLiteral("/services/org.freedesktop.systemd1.service"));
        QVERIFY(service.open(QIODevice::WriteOnly));
        service.write(QStringLiteral("[D-BUS Service]\nName=org.freedesktop.systemd1\nExec=%1\n")
                          .arg(program)
                          .toUtf8());
        service.close();
        QFile config(dir + QStringLiteral("/bus.conf"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        // One arg(dir) call fills in both places: the socket the bus listens on and the folder
        // where it looks for service files. The latter gives this bus the means to start the fake
        // manager.
        config.write(
            QStringLiteral(
                "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><type>session</type><listen>unix:path=%1/bus</listen>"
                "<auth>EXTERNAL</auth><servicedir>%1/services</servicedir>"
                "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                .arg(dir)
                .toUtf8());
        config.close();

        TestBus daemon;
        QVERIFY2(daemon.start(config.fileName()), qPrintable(daemon.errorString()));
        const QString address = daemon.address();
        const QString name = QStringLiteral("vyre-test-no-manager");
        {
            // The inner scope destroys the object and the options, and with them their copies of
            // the connection, before the name is dropped; Qt closes a connection only when no copy
            // is left.
            SystemdLoginItemsOptions o = options(tools());
            o.bus = QDBusConnection::connectToBus(address, name);
            QVERIFY2(o.bus->isConnected(), qPrintable(o.bus->lastError().message()));
            SystemdLoginItems items(o);
            QCOMPARE(items.status(kRunnerAgentPlist), LoginItemsService::Status::Unknown);
            const WriteResult failure = QCoro::waitFor(items.unregisterAgent(kRunnerAgentPlist));
            QVERIFY(!failure.ok());
            QVERIFY2(failure.errorText().contains(QStringLiteral("org.freedesktop.systemd1")),
                     qPrintable(failure.errorText()));
        }
        QDBusConnection::disconnectFromBus(name);
        // Checked after both the status and the unregister call, so it covers reading as well as
        // changing; the script creates the file as its first step.
        QVERIFY2(!QFile::exists(started), "the bus was asked to start the manager");
        daemon.stop();
    }
};

QTEST_GUILESS_MAIN(TestSystemdLoginItems)
#include "tst_systemdloginitems.moc"
