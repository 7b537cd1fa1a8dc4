// RunnerAgent against a fake login-items service and recording fixture tools.

#include "common/EventLoop.h"
#include "common/FakeFolderChooser.h"
#include "common/FakeLoginItems.h"
#include "common/Fixtures.h"
#include "core/BackgroundJobs.h"
#include "platform/qt/QSettingsStore.h"
#include "runner/KeyStatusProbe.h"
#include "runner/RunnerAgent.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

// Runs the event loop until the agent reports no job in flight, for at most 20 seconds. It has to
// be a macro: a failed QTRY check returns from the function it is expanded in, so it must expand
// inside the test itself. Needed after start(), stop() and refresh() alike, because the key probe
// they begin outlives them.
#define SETTLE(agent) QTRY_COMPARE_WITH_TIMEOUT((agent).jobsInFlight(), 0, 20000)

namespace {

using Status = LoginItemsService::Status;

// The answer the agent turns into "Key: 2 usable"; the count and the two present capsules agree.
const QString kTwoUsable = QStringLiteral(
    R"({"usable_key_count":2,"providers":[{"capsule_present":true},{"capsule_present":true}]})");
// Opaque to these tests: it goes in through the fake chooser and must come out unchanged as the
// value after --bookmark.
const QString kPickedBookmark = QStringLiteral("Ym9va21hcms=");

} // namespace

// Drives a real RunnerAgent whose surroundings are all replaceable: a settings file and a
// shell-script tool in a temporary directory, a fake login-items service and a fake folder
// chooser. The service's calls and the agent's own signals are written to one shared log, so a
// test can compare the order of both as a single list. What the tool was asked is read back from
// its recorded runs. A test prepares tool, folders and settings first, then makes the agent, runs
// an operation, waits with SETTLE and compares.
class TestRunnerAgent : public QObject
{
    Q_OBJECT

private:
    // Root of every path used below. Replacing it in init() deletes the previous directory, so
    // nothing on disk carries over to the next test or data row.
    std::unique_ptr<QTemporaryDir> m_tmp;
    // The agent is built on this store, so a test that wants another one must replace it before
    // makeAgent(), or after the agent is gone.
    std::unique_ptr<QSettingsStore> m_settings;
    std::unique_ptr<FakeLoginItems> m_loginItemsOwner;
    FakeFolderChooser m_chooser;
    // One time line from two sources: "status", "register", "unregister" and their "-done" entries
    // come from the fake service, "label" and "refresh" from the signals connected in makeAgent().
    QStringList m_log;

    FakeLoginItems &loginItems() { return *m_loginItemsOwner; }
    QString path(const QString &relative) const { return m_tmp->filePath(relative); }
    QString home() const { return path(QStringLiteral("home")); }
    QString toolDir() const { return path(QStringLiteral("tool")); }
    // Two places to look for the tool: a folder, and a full path to a fallback. Nothing creates
    // the fallback, so a test that skips writeTool() has no tool at all.
    ToolPaths tools() const { return {toolDir(), path(QStringLiteral("no-fallback/moku-mcp"))}; }
    // The iCloud documents folder below the test's home. init() does not create it, so iCloud
    // counts as unavailable until a test makes this path.
    QString documents() const
    {
        return home() +
               QStringLiteral("/Library/Mobile Documents/iCloud~net~tenvoro~vyrep0/Documents");
    }
    QString missions() const { return documents() + QStringLiteral("/VYREMissions"); }

    /// A recording moku-mcp: "runner-status" prints the file runner-status.out,
    /// "configure-watch" runs `configureWatch` (by default it insists that
    /// the folder exists already).
    void writeTool(const QString &configureWatch =
                       QStringLiteral(R"([ -d "$3" ] || { echo "no such folder: $3"; exit 2; })"))
    {
        // %1 becomes the tool folder and %2 the caller's shell fragment. The agent calls
        // "configure-watch --dir <folder>", which makes the folder $3 in that fragment. With the
        // default fragment an existing folder ends the case with status 0, and a missing one
        // prints a line and exits with 2, so the folder has to be created before the command is
        // sent.
        fixtures::writeRecordingTool(
            toolDir(), QStringLiteral("case \"$1\" in\n"
                                      "runner-status) cat '%1/runner-status.out'; exit 0 ;;\n"
                                      "configure-watch) %2 ;;\n"
                                      "esac\n")
                           .arg(toolDir(), configureWatch));
        // Also resets the status answer, so a test that wants another answer must call
        // setRunnerStatus() after writeTool().
        setRunnerStatus(kTwoUsable);
    }
    // Changes what the next "runner-status" run prints, without rewriting the script. The file is
    // truncated first, so a shorter answer leaves no tail of the longer one, and it is closed on
    // return, before a later run can read it.
    void setRunnerStatus(const QString &output)
    {
        QFile file(toolDir() + QStringLiteral("/runner-status.out"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(output.toUtf8());
    }
    /// The argument lists of the recorded runs whose first argument is `command`.
    QList<QStringList> runs(const QString &command) const
    {
        // A recorded line looks like "configure-watch|--dir|/t/My Missions| dev=...". Cutting at
        // the last " dev=" and splitting at '|' gives the three arguments and one empty string,
        // which is dropped. Spaces inside a path survive because '|' is the separator.
        QList<QStringList> found;
        for (const QString &line : fixtures::recordedRuns(toolDir())) {
            QStringList args = line.left(line.lastIndexOf(QStringLiteral(" dev="))).split(u'|');
            args.removeLast(); // every argument is followed by '|'
            // value(0) yields an empty string for a run without arguments, where indexing an empty
            // list would assert.
            if (args.value(0) == command)
                found << args;
        }
        return found;
    }
    // Builds the agent on the test's own home folder, which keeps the iCloud lookup inside the
    // temporary directory. Service results and status are normally set after this call and before
    // the operation, since construction does not ask the service.
    std::unique_ptr<RunnerAgent> makeAgent(const ToolPaths &toolPaths)
    {
        auto agent =
            std::make_unique<RunnerAgent>(*m_settings, loginItems(), m_chooser, toolPaths, home());
        // Connected after construction, so the log holds what operations do and not what the
        // constructor sets up.
        connect(agent.get(), &RunnerAgent::laneLabelChanged, this,
                [this] { m_log << QStringLiteral("label"); });
        // statusTextChanged stands for a refresh because it is sent on each write of the status
        // line, even when the text stays the same: startOrder() expects two "refresh" entries
        // although both read "Runner: on (registered)".
        connect(agent.get(), &RunnerAgent::statusTextChanged, this,
                [this] { m_log << QStringLiteral("refresh"); });
        return agent;
    }
    std::unique_ptr<RunnerAgent> makeAgent() { return makeAgent(tools()); }
    // Asks a store opened anew by path, not the agent, so a label that was changed on the agent
    // but never stored shows up as a difference.
    std::optional<QString> storedLabel() const
    {
        return QSettingsStore(path(QStringLiteral("settings.ini"))).string(kLaneLabelKey);
    }

private Q_SLOTS:
    // Qt Test runs this before each test function and again before each data row, so rows are
    // independent of one another.
    void init()
    {
        // Must come first: home(), toolDir() and the settings path are all resolved against this
        // directory.
        m_tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tmp->isValid());
        QVERIFY(QDir().mkpath(home()));
        QVERIFY(QDir().mkpath(toolDir()));
        m_settings = std::make_unique<QSettingsStore>(path(QStringLiteral("settings.ini")));
        m_loginItemsOwner = std::make_unique<FakeLoginItems>();
        // The fake keeps a pointer to m_log, which is why the list is cleared in place below and
        // stays the same object for the whole run.
        m_loginItemsOwner->log = &m_log;
        // Drops the choice, bookmark and recorded calls of the previous test. A fresh chooser has
        // no choice, which chooserCancelled() uses as a cancelled dialog.
        m_chooser = FakeFolderChooser();
        m_log.clear();
    }

    void initialState_data()
    {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<QString>("label");
        // The default text differs from the plain "iCloud" that useICloudLane() stores, so a lane
        // never chosen can be told from iCloud chosen explicitly.
        QTest::newRow("nothing stored")
            << std::optional<QString>() << QStringLiteral("iCloud (app default)");
        QTest::newRow("stored label")
            << std::optional<QString>(QStringLiteral("Missions")) << QStringLiteral("Missions");
    }
    void initialState()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(QString, label);
        // The tool is installed although it should not run: a run during construction would be
        // recorded and fail the last check.
        writeTool();
        // Stored before the agent is made, because the agent is expected to show the label
        // straight after construction.
        if (stored)
            QVERIFY(m_settings->setString(kLaneLabelKey, *stored).ok());
        auto agent = makeAgent();
        QCOMPARE(agent->statusText(), QStringLiteral("Runner: off"));
        QCOMPARE(agent->lastError(), std::nullopt);
        QCOMPARE(agent->keyStatus(), QStringLiteral("Key: checking\u2026"));
        QCOMPARE(agent->laneLabel(), label);
        QCOMPARE(agent->agentPlist(), QStringLiteral("net.tenvoro.vyrep0.runner.watch.plist"));
        // Seen through the property system, having no error is an invalid QVariant and not an
        // empty string.
        QCOMPARE(agent->property("lastError"), QVariant());
        QCOMPARE(agent->jobsInFlight(), 0);
        // Construction neither asks the service nor runs the tool.
        QVERIFY(m_log.isEmpty());
        QVERIFY(fixtures::recordedRuns(toolDir()).isEmpty());
    }

    void refreshShowsStatusWord_data()
    {
        QTest::addColumn<Status>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("not registered") << Status::NotRegistered << QStringLiteral("Runner: off");
        QTest::newRow("enabled") << Status::Enabled << QStringLiteral("Runner: on (registered)");
        QTest::newRow("requires approval")
            << Status::RequiresApproval
            << QStringLiteral("Runner: needs approval in System Settings \u203a Login Items");
        QTest::newRow("not found") << Status::NotFound << QStringLiteral("Runner: agent not found");
        QTest::newRow("unknown") << Status::Unknown << QStringLiteral("Runner: unknown");
    }
    void refreshShowsStatusWord()
    {
        QFETCH(Status, status);
        QFETCH(QString, text);
        writeTool();
        auto agent = makeAgent();
        // Set after construction, so the text checked below can only come from the status read in
        // refresh().
        loginItems().statusValue = status;
        // The spy is checked right after refresh() without running the event loop, which proves
        // that the status line is written synchronously.
        QSignalSpy statusSpy(agent.get(), &RunnerAgent::statusTextChanged);
        agent->refresh();
        // The status line is written at once; the key line when the tool answers.
        QCOMPARE(statusSpy.count(), 1);
        QCOMPARE(agent->statusText(), text);
        // Exactly one question to the service, and it names the runner's own plist.
        QCOMPARE(loginItems().agentNames, QStringList{kRunnerAgentPlist});
        SETTLE(*agent);
        QCOMPARE(agent->keyStatus(), QStringLiteral("Key: 2 usable"));
        QCOMPARE(runs(QStringLiteral("runner-status")).size(), 1);
    }

    void refreshKeepsKeyLineUntilProbeAnswers()
    {
        writeTool();
        auto agent = makeAgent();
        agent->refresh();
        SETTLE(*agent);
        QCOMPARE(agent->keyStatus(), QStringLiteral("Key: 2 usable"));

        // With no usable key count and no providers the line becomes "Key: not synced yet",
        // clearly different from the one shown before.
        setRunnerStatus(QStringLiteral("{\"providers\":[]}"));
        QSignalSpy keySpy(agent.get(), &RunnerAgent::keyStatusChanged);
        agent->refresh();
        // The probe is already counted when refresh() returns. SETTLE depends on this: were the
        // job counted on a later turn, it could see 0 and end too early.
        QVERIFY(agent->jobsInFlight() > 0);
        // The old answer stays up while the new probe runs; the line does not fall back to "Key:
        // checking…".
        QCOMPARE(agent->keyStatus(), QStringLiteral("Key: 2 usable"));
        SETTLE(*agent);
        // One change for the whole refresh, so no intermediate text was written between the two
        // answers.
        QCOMPARE(keySpy.count(), 1);
        QCOMPARE(agent->keyStatus(), QStringLiteral("Key: not synced yet"));
    }

    void modelDestroyedWhileProbeRuns()
    {
        // The 0.3 seconds keep the tool running well past the reset below, so the agent is really
        // destroyed in the middle of a probe.
        fixtures::writeRecordingTool(toolDir(), QStringLiteral("sleep 0.3; echo '{}'"));
        auto agent = makeAgent();
        agent->refresh();
        QCOMPARE(agent->jobsInFlight(), 1);
        agent.reset();
        // The probe ends after its model is gone and must not touch it: its
        // tool run ends, then its answer reaches the coroutine on a later turn.
        QTRY_COMPARE_WITH_TIMEOUT(toolRunPool().activeJobs(), 0, 20000);
        QVERIFY(fixtures::runQueuedWork());
        // The run was recorded once, so the probe did start and the test did not pass merely
        // because nothing happened.
        QCOMPARE(runs(QStringLiteral("runner-status")).size(), 1);
    }

    void startOrder_data()
    {
        QTest::addColumn<Status>("status");
        QTest::addColumn<QStringList>("expected");
        // The common tail of a successful start: register and wait for its end, then refresh
        // twice. Each refresh is a status read followed by the write of the status line.
        const QStringList registerThenRefreshTwice{
            QStringLiteral("register"), QStringLiteral("register-done"), QStringLiteral("status"),
            QStringLiteral("refresh"),  QStringLiteral("status"),        QStringLiteral("refresh")};
        // Any status in this table other than "not registered" leads to an unregister first, even
        // "not found" and "unknown". The leading "status" is the read that decides this.
        const QStringList reRegister =
            QStringList{QStringLiteral("status"), QStringLiteral("unregister"),
                        QStringLiteral("unregister-done")} +
            registerThenRefreshTwice;
        QTest::newRow("not registered")
            << Status::NotRegistered
            << QStringList{QStringLiteral("status")} + registerThenRefreshTwice;
        QTest::newRow("enabled") << Status::Enabled << reRegister;
        QTest::newRow("requires approval") << Status::RequiresApproval << reRegister;
        QTest::newRow("not found") << Status::NotFound << reRegister;
        QTest::newRow("unknown") << Status::Unknown << reRegister;
    }
    void startOrder()
    {
        QFETCH(Status, status);
        QFETCH(QStringList, expected);
        writeTool();
        auto agent = makeAgent();
        loginItems().statusValue = status;
        // Runs the event loop until the coroutine ends, including the pause between its two
        // refreshes.
        QCoro::waitFor(agent->start());
        // start() does not wait for the key probes its refreshes begin, so the tool's runs can be
        // counted only after this.
        SETTLE(*agent);
        QCOMPARE(m_log, expected);
        // Covers status reads, registering and unregistering alike: the service is never asked
        // about another agent.
        QVERIFY(std::all_of(loginItems().agentNames.cbegin(), loginItems().agentNames.cend(),
                            [](const QString &name) { return name == kRunnerAgentPlist; }));
        QCOMPARE(agent->statusText(), QStringLiteral("Runner: on (registered)"));
        QCOMPARE(agent->lastError(), std::nullopt);
        // Without an iCloud container no watch command is sent.
        QVERIFY(runs(QStringLiteral("configure-watch")).isEmpty());
        // One probe for each of the two refreshes.
        QCOMPARE(runs(QStringLiteral("runner-status")).size(), 2);
        QCOMPARE(agent->keyStatus(), QStringLiteral("Key: 2 usable"));
    }

    void startPausesWithoutBlocking()
    {
        writeTool();
        auto agent = makeAgent();
        QElapsedTimer clock;
        QList<qint64> refreshedAt;
        // A second receiver beside the logging one, noting when each refresh happened relative to
        // the start of the clock.
        connect(agent.get(), &RunnerAgent::statusTextChanged, this,
                [&] { refreshedAt << clock.elapsed(); });
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
        // At 50 ms, a pause of 1200 ms leaves room for about 24 ticks. The check below asks for
        // 10, so a slow machine still passes, while a pause that blocked the thread would leave
        // next to none.
        ticker.start(50);
        // Started before start() is called, since the lambda above reads this clock at the first
        // refresh.
        clock.start();
        QCoro::waitFor(agent->start());
        QCOMPARE(refreshedAt.size(), 2);
        // A precise timer never fires early: the whole 1.2 s lie between them.
        QVERIFY2(refreshedAt[1] - refreshedAt[0] >= 1200,
                 qPrintable(
                     QStringLiteral("refreshes %1 ms apart").arg(refreshedAt[1] - refreshedAt[0])));
        // The event loop kept running through the pause.
        QVERIFY2(ticks >= 10, qPrintable(QStringLiteral("%1 ticks").arg(ticks)));
        SETTLE(*agent);
    }

    void startWaitsForUnregister()
    {
        writeTool();
        auto agent = makeAgent();
        // An enabled agent makes start() unregister first; with "not registered" there would be
        // nothing to hold.
        loginItems().statusValue = Status::Enabled;
        loginItems().holdUnregister = true;
        // The coroutine runs up to its first suspension here and goes on from the event loop. The
        // task is kept so that its end can be awaited after release().
        QCoro::Task<> task = agent->start();
        QTRY_VERIFY(m_log.contains(QStringLiteral("unregister")));
        // An unheld unregister ends on the next turn; this one holds register back past that.
        QVERIFY(fixtures::runQueuedWork());
        // contains() compares whole entries, so the logged "unregister" does not count as
        // "register".
        QVERIFY(!m_log.contains(QStringLiteral("register")));
        loginItems().release();
        QCoro::waitFor(task);
        QVERIFY(m_log.indexOf(QStringLiteral("unregister-done")) <
                m_log.indexOf(QStringLiteral("register")));
        SETTLE(*agent);
    }

    void startConfiguresICloudFolder()
    {
        writeTool();
        // Creates the documents folder but not VYREMissions inside it. That makes iCloud available
        // and leaves the missions folder for start() to create, which the default tool insists on.
        QVERIFY(QDir().mkpath(documents()));
        // A label that does not match the iCloud folder, to show that start() sends the iCloud
        // folder whatever the stored label says.
        QVERIFY(m_settings->setString(kLaneLabelKey, QStringLiteral("Elsewhere")).ok());
        auto agent = makeAgent();
        QCoro::waitFor(agent->start());
        SETTLE(*agent);
        QVERIFY(QFileInfo(missions()).isDir());
        // One command in all, and without --bookmark.
        QCOMPARE(runs(QStringLiteral("configure-watch")),
                 (QList<QStringList>{
                     {QStringLiteral("configure-watch"), QStringLiteral("--dir"), missions()}}));
        QVERIFY(m_log.contains(QStringLiteral("register")));
        // Whatever the lane, start() leaves the label alone.
        QCOMPARE(agent->laneLabel(), QStringLiteral("Elsewhere"));
        QVERIFY(!m_log.contains(QStringLiteral("label")));
    }

    void startFailure_data()
    {
        // The setup word is what startFailure() branches on, while the row name is for reading.
        // Texts hold placeholders such as %TOOLS%, because the data function runs before init()
        // has made the directory whose path they need.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<Status>("status");
        QTest::addColumn<QString>("error"); // empty: none; ending in "…": a prefix
        QTest::addColumn<bool>("registers");
        // The number of refreshes tells how far start() got: 1 when it gave up on an error, 2 when
        // it ran to its end with the pause in between.
        QTest::addColumn<int>("refreshes");
        QTest::newRow("watch command prints and fails")
            << "watch-output" << Status::Enabled << QStringLiteral("watch refused\n") << false << 1;
        // A tool that prints nothing is reported by its exit code, here "exit 4"; one that prints
        // something is quoted as it stands, newline included, as in the row above.
        QTest::newRow("watch command fails silently")
            << "watch-silent" << Status::NotRegistered << QStringLiteral("exit 4") << false << 1;
        QTest::newRow("tool missing")
            << "tool-missing" << Status::Enabled << QStringLiteral("moku-mcp not found (%TOOLS%)")
            << false << 1;
        QTest::newRow("folder cannot be created")
            << "folder-blocked" << Status::NotRegistered
            << QStringLiteral("The folder \u201c%MISSIONS%\u201d couldn't be created: \u2026")
            << false << 1;
        QTest::newRow("register fails")
            << "register-fails" << Status::NotRegistered
            << QStringLiteral("The watch agent couldn't be enabled: masked") << true << 1;
        // Failing to unregister does not end a start: it goes on to register, refreshes twice and
        // shows no error.
        QTest::newRow("unregister failure ignored")
            << "unregister-fails" << Status::Enabled << QString() << true << 2;
    }
    void startFailure()
    {
        QFETCH(QString, setup);
        QFETCH(Status, status);
        QFETCH(QString, error);
        QFETCH(bool, registers);
        QFETCH(int, refreshes);
        error.replace(QStringLiteral("%MISSIONS%"), missions());
        // The message names the folders searched, so the fallback appears here as its folder and
        // not as the full path given in tools().
        error.replace(QStringLiteral("%TOOLS%"), toolDir() + " or " + path("no-fallback"));
        ToolPaths toolPaths = tools();
        if (setup == QLatin1String("watch-output"))
            writeTool(QStringLiteral("echo 'watch refused'; exit 3"));
        else if (setup == QLatin1String("watch-silent"))
            writeTool(QStringLiteral("exit 4"));
        else if (setup != QLatin1String("tool-missing"))
            writeTool();
        // The two service failures run without iCloud, so start() goes straight to the service and
        // the error can only come from there.
        if (setup != QLatin1String("register-fails") && setup != QLatin1String("unregister-fails"))
            QVERIFY(QDir().mkpath(documents()));
        if (setup == QLatin1String("folder-blocked"))
            QVERIFY(QFile(missions()).open(QIODevice::WriteOnly)); // a file where the folder goes
        if (setup == QLatin1String("register-fails"))
            loginItems().registerResult =
                WriteResult::failure(QStringLiteral("The watch agent couldn't be enabled: masked"));
        if (setup == QLatin1String("unregister-fails"))
            loginItems().unregisterResult = WriteResult::failure(QStringLiteral("gone"));

        auto agent = makeAgent(toolPaths);
        loginItems().statusValue = status;
        QCoro::waitFor(agent->start());
        SETTLE(*agent);
        // Three forms of expectation: empty means no error, a final "…" means a prefix, and
        // anything else must match exactly. The prefix form serves messages that end in a reason
        // supplied by the system.
        if (error.isEmpty()) {
            QCOMPARE(agent->lastError(), std::nullopt);
        } else if (error.endsWith(u'\u2026')) {
            // Checked first because the next lines dereference the optional; QVERIFY returns from
            // the test when it is empty.
            QVERIFY(agent->lastError());
            // chopped(1) removes the "…" marker itself, leaving the fixed part of the message. The
            // size check that follows demands that an actual reason comes after it.
            QVERIFY2(agent->lastError()->startsWith(error.chopped(1)),
                     qPrintable(*agent->lastError()));
            QVERIFY(agent->lastError()->size() > error.size());
        } else {
            QCOMPARE(agent->lastError(), error);
        }
        QCOMPARE(m_log.contains(QStringLiteral("register")), registers);
        // A start that fails at the folder or the watch command leaves the registration as it was,
        // so an agent that was enabled is not unregistered.
        if (!registers)
            QVERIFY(!m_log.contains(QStringLiteral("unregister")));
        QCOMPARE(m_log.count(QStringLiteral("refresh")), refreshes);
        // Each refresh runs the tool once, except where there is no tool to run and nothing can be
        // recorded.
        QCOMPARE(runs(QStringLiteral("runner-status")).size(),
                 setup == QLatin1String("tool-missing") ? 0 : refreshes);
        QVERIFY(!m_log.contains(QStringLiteral("label")));
    }

    // Unlike the lane operations, which clear the error line as they begin, start() and stop()
    // leave a text from earlier work alone when they succeed.
    void startAndStopKeepEarlierError()
    {
        writeTool();
        auto agent = makeAgent();
        agent->setLastError(QStringLiteral("earlier"));
        QCoro::waitFor(agent->start());
        QCOMPARE(agent->lastError(), QStringLiteral("earlier"));
        QCoro::waitFor(agent->stop());
        QCOMPARE(agent->lastError(), QStringLiteral("earlier"));
        QCOMPARE(agent->statusText(), QStringLiteral("Runner: off"));
        SETTLE(*agent);
    }

    void stop_data()
    {
        // The text unregistering fails with, or nullopt when it succeeds. The same value is what
        // lastError() must hold afterwards, so the service's words are passed on unchanged.
        QTest::addColumn<std::optional<QString>>("failure");
        QTest::newRow("unregistered") << std::optional<QString>();
        QTest::newRow("unregister fails") << std::optional<QString>(QStringLiteral("Unit is busy"));
    }
    void stop()
    {
        QFETCH(std::optional<QString>, failure);
        writeTool();
        auto agent = makeAgent();
        loginItems().statusValue = Status::Enabled;
        if (failure)
            loginItems().unregisterResult = WriteResult::failure(*failure);
        QCoro::waitFor(agent->stop());
        // No status read before unregistering, no pause before the one refresh.
        QCOMPARE(m_log,
                 (QStringList{QStringLiteral("unregister"), QStringLiteral("unregister-done"),
                              QStringLiteral("status"), QStringLiteral("refresh")}));
        QCOMPARE(agent->lastError(), failure);
        // The status line follows the service and not the request: after a failed unregister the
        // agent is still enabled, and the refresh says so.
        QCOMPARE(agent->statusText(), failure ? QStringLiteral("Runner: on (registered)")
                                              : QStringLiteral("Runner: off"));
        SETTLE(*agent);
    }

    // The last column is the sequence of service calls. When unregistering fails nothing is
    // registered, and that failure is the result; start(), by contrast, ignores it and goes on.
    void restartAgent_data()
    {
        QTest::addColumn<WriteResult>("unregistered");
        QTest::addColumn<WriteResult>("registered");
        QTest::addColumn<WriteResult>("result");
        QTest::addColumn<QStringList>("calls");
        const QStringList both{QStringLiteral("unregister"), QStringLiteral("unregister-done"),
                               QStringLiteral("register"), QStringLiteral("register-done")};
        const WriteResult success = WriteResult::success();
        QTest::newRow("both succeed") << success << success << success << both;
        QTest::newRow("unregister fails")
            << WriteResult::failure(QStringLiteral("no")) << success
            << WriteResult::failure(QStringLiteral("no"))
            << QStringList{QStringLiteral("unregister"), QStringLiteral("unregister-done")};
        QTest::newRow("register fails") << success << WriteResult::failure(QStringLiteral("masked"))
                                        << WriteResult::failure(QStringLiteral("masked")) << both;
    }
    void restartAgent()
    {
        QFETCH(WriteResult, unregistered);
        QFETCH(WriteResult, registered);
        QFETCH(WriteResult, result);
        QFETCH(QStringList, calls);
        writeTool();
        auto agent = makeAgent();
        loginItems().statusValue = Status::Enabled;
        loginItems().unregisterResult = unregistered;
        loginItems().registerResult = registered;
        // Created before the call, so that even an error that was written and cleared again would
        // be counted.
        QSignalSpy errorSpy(agent.get(), &RunnerAgent::lastErrorChanged);
        const WriteResult restarted = QCoro::waitFor(agent->restartAgent());
        QCOMPARE(restarted.ok(), result.ok());
        QCOMPARE(restarted.errorText(), result.errorText());
        // It writes no field and does not refresh; its caller does.
        QCOMPARE(m_log, calls);
        QCOMPARE(errorSpy.count(), 0);
        // Checked without SETTLE: a restart begins no key probe, so nothing may be left running
        // once its task has ended.
        QCOMPARE(agent->jobsInFlight(), 0);
    }

    // Each row tells how far a lane change gets: folder, watch command, label, restart. A failure
    // in one of the first two leaves the label as it was and prevents the restart; the final
    // refresh happens in every row.
    void lane_data()
    {
        QTest::addColumn<QString>("lane");  // "icloud" or "folder"
        QTest::addColumn<QString>("setup"); // what goes wrong, if anything
        QTest::addColumn<Status>("status");
        QTest::addColumn<bool>("bookmark");
        QTest::addColumn<QString>("error"); // empty: none; ending in "…": a prefix
        QTest::addColumn<bool>("labelChanges");
        // True when a restart is attempted, even one that fails.
        QTest::addColumn<bool>("restarts");

        QTest::newRow("icloud, agent off")
            << "icloud"
            << "" << Status::NotRegistered << false << "" << true << false;
        QTest::newRow("icloud, agent enabled")
            << "icloud"
            << "" << Status::Enabled << false << "" << true << true;
        // An agent waiting for approval is not restarted. Among the states tried here, only
        // "enabled" leads to a restart.
        QTest::newRow("icloud, awaiting approval")
            << "icloud"
            << "" << Status::RequiresApproval << false << "" << true << false;
        QTest::newRow("icloud unavailable")
            << "icloud"
            << "no-docs" << Status::Enabled << false
            << QStringLiteral("iCloud isn't available \u2014 choose a folder instead.") << false
            << false;
        QTest::newRow("icloud folder cannot be created")
            << "icloud"
            << "folder-blocked" << Status::Enabled << false
            << QStringLiteral("The folder \u201c%FOLDER%\u201d couldn't be created: \u2026")
            << false << false;
        QTest::newRow("icloud watch command fails")
            << "icloud"
            << "tool-fails" << Status::Enabled << false << QStringLiteral("cannot watch\n") << false
            << false;
        QTest::newRow("icloud tool missing")
            << "icloud"
            << "tool-missing" << Status::Enabled << false
            << QStringLiteral("moku-mcp not found (%TOOLS%)") << false << false;
        // The label still changes, because the tool has already accepted the new folder by the
        // time the restart fails.
        QTest::newRow("icloud restart fails") << "icloud"
                                              << "restart-fails" << Status::Enabled << false
                                              << QStringLiteral("Unit is busy") << true << true;

        QTest::newRow("folder with bookmark, agent enabled")
            << "folder"
            << "" << Status::Enabled << true << "" << true << true;
        QTest::newRow("folder without bookmark, agent off")
            << "folder"
            << "" << Status::NotRegistered << false << "" << true << false;
        QTest::newRow("folder, awaiting approval")
            << "folder"
            << "" << Status::RequiresApproval << true << "" << true << false;
        QTest::newRow("folder, agent not found")
            << "folder"
            << "" << Status::NotFound << false << "" << true << false;
        QTest::newRow("folder cannot be created")
            << "folder"
            << "folder-blocked" << Status::Enabled << true
            << QStringLiteral("The folder \u201c%FOLDER%\u201d couldn't be created: \u2026")
            << false << false;
        QTest::newRow("folder watch command fails")
            << "folder"
            << "tool-fails" << Status::Enabled << false << QStringLiteral("cannot watch\n") << false
            << false;
        QTest::newRow("folder watch command fails silently")
            << "folder"
            << "tool-silent" << Status::NotRegistered << false << QStringLiteral("exit 5") << false
            << false;
        QTest::newRow("folder restart fails") << "folder"
                                              << "restart-fails" << Status::Enabled << true
                                              << QStringLiteral("Unit is busy") << true << true;
    }
    void lane()
    {
        QFETCH(QString, lane);
        QFETCH(QString, setup);
        QFETCH(Status, status);
        QFETCH(bool, bookmark);
        QFETCH(QString, error);
        QFETCH(bool, labelChanges);
        QFETCH(bool, restarts);

        const bool icloud = lane == QLatin1String("icloud");
        // The chosen folder has spaces in its path and does not exist yet.
        QString folder = icloud ? missions() : path(QStringLiteral("picked by me/My Missions"));
        if (setup == QLatin1String("tool-fails"))
            writeTool(QStringLiteral("echo 'cannot watch'; exit 3"));
        else if (setup == QLatin1String("tool-silent"))
            writeTool(QStringLiteral("exit 5"));
        else if (setup != QLatin1String("tool-missing"))
            writeTool();
        if (setup != QLatin1String("no-docs"))
            QVERIFY(QDir().mkpath(documents()));
        // The picked folder is blocked through its parent: "a file" is a regular file, so "a
        // file/Missions" cannot be made below it. For iCloud the parent is a real folder, and a
        // file takes the place of VYREMissions itself.
        if (setup == QLatin1String("folder-blocked")) {
            if (!icloud) {
                QVERIFY(QFile(path(QStringLiteral("a file"))).open(QIODevice::WriteOnly));
                folder = path(QStringLiteral("a file/Missions"));
            } else {
                QVERIFY(QFile(missions()).open(QIODevice::WriteOnly));
            }
        }
        // Only unregistering fails, so the restart ends there and no "register" entry is expected
        // further down.
        if (setup == QLatin1String("restart-fails"))
            loginItems().unregisterResult = WriteResult::failure(QStringLiteral("Unit is busy"));
        error.replace(QStringLiteral("%FOLDER%"), folder);
        error.replace(QStringLiteral("%TOOLS%"), toolDir() + " or " + path("no-fallback"));
        // A picked folder is labelled with its last path component: "picked by me/My Missions"
        // becomes "My Missions". The iCloud folder gets the fixed word instead of its name,
        // VYREMissions.
        const QString newLabel = icloud ? QStringLiteral("iCloud") : QFileInfo(folder).fileName();

        // A label that no lane in this test would produce, so an unwanted write as well as a
        // missing one is noticed. It goes straight into the store before the agent exists and
        // therefore leaves no "label" entry in the log.
        QVERIFY(m_settings->setString(kLaneLabelKey, QStringLiteral("Earlier")).ok());
        auto agent = makeAgent();
        loginItems().statusValue = status;
        // Gives the operation something to clear. It is set before the connection below, so it is
        // not counted among the writes.
        agent->setLastError(QStringLiteral("old error"));
        m_chooser.choice = folder;
        m_chooser.bookmark = bookmark ? std::optional<QString>(kPickedBookmark) : std::nullopt;

        QList<std::optional<QString>> errorWrites;
        // Keeps the value at each signal, since at the end only the last one could still be read
        // from the agent.
        connect(agent.get(), &RunnerAgent::lastErrorChanged, this,
                [&] { errorWrites << agent->lastError(); });
        if (icloud)
            agent->useICloudLane();
        else
            agent->chooseFolderLane();
        // The two lane methods are called without a task to await, so the count of jobs in flight
        // is what tells that they are done.
        SETTLE(*agent);
        // The error line is cleared as the operation begins, and written at
        // most once more.
        QVERIFY(!errorWrites.isEmpty());
        QCOMPARE(errorWrites.first(), std::nullopt);
        // One write, the clearing, on success; two, the clearing and the message, on failure.
        QCOMPARE(errorWrites.size(), error.isEmpty() ? 1 : 2);

        if (!icloud) {
            QCOMPARE(m_chooser.lastPrompt, QStringLiteral("Watch"));
            QCOMPARE(m_chooser.lastMessage,
                     QStringLiteral("Choose the folder the runner should watch for missions."));
            // The bookmark is asked for once and for the chosen folder, also in the rows where the
            // chooser has none to give.
            QCOMPARE(m_chooser.bookmarkRequests, QStringList{folder});
        }
        if (error.isEmpty()) {
            QCOMPARE(agent->lastError(), std::nullopt);
        } else if (error.endsWith(u'\u2026')) {
            QVERIFY(agent->lastError());
            QVERIFY2(agent->lastError()->startsWith(error.chopped(1)),
                     qPrintable(*agent->lastError()));
        } else {
            QCOMPARE(agent->lastError(), error);
        }

        const QString label = labelChanges ? newLabel : QStringLiteral("Earlier");
        QCOMPARE(agent->laneLabel(), label);
        // The label shown and the label stored must agree, whether it changed or stayed "Earlier".
        QCOMPARE(storedLabel(), label);

        // The log is rebuilt in the order of the steps. For "folder restart fails" it becomes
        // status, label, unregister, unregister-done, status, refresh.
        QStringList expected{
            QStringLiteral("status")}; // whether the agent is enabled, read at once
        if (labelChanges)
            expected << QStringLiteral("label");
        if (restarts) {
            expected << QStringLiteral("unregister") << QStringLiteral("unregister-done");
            if (setup != QLatin1String("restart-fails"))
                expected << QStringLiteral("register") << QStringLiteral("register-done");
        }
        // The closing refresh comes after failures too, so the status line is read again whatever
        // happened.
        expected << QStringLiteral("status") << QStringLiteral("refresh");
        QCOMPARE(m_log, expected);

        // The setups left out, "no-docs", "folder-blocked" and "tool-missing", end before the tool
        // can be run.
        const bool commandSent = setup.isEmpty() || setup == QLatin1String("tool-fails") ||
                                 setup == QLatin1String("tool-silent") ||
                                 setup == QLatin1String("restart-fails");
        QList<QStringList> expectedRuns;
        if (commandSent) {
            QStringList args{QStringLiteral("configure-watch"), QStringLiteral("--dir"), folder};
            // Without a bookmark the option is left out altogether; it is not sent with an empty
            // value.
            if (bookmark)
                args << QStringLiteral("--bookmark") << kPickedBookmark;
            expectedRuns << args;
            QVERIFY(QFileInfo(folder).isDir()); // created before the command
        }
        QCOMPARE(runs(QStringLiteral("configure-watch")), expectedRuns);
    }

    void chooserCancelled()
    {
        writeTool();
        QVERIFY(m_settings->setString(kLaneLabelKey, QStringLiteral("Earlier")).ok());
        auto agent = makeAgent();
        agent->setLastError(QStringLiteral("old error"));
        QSignalSpy errorSpy(agent.get(), &RunnerAgent::lastErrorChanged);
        agent->chooseFolderLane();
        // The chooser was really shown, so the untouched state below results from cancelling and
        // not from a dialog that never opened.
        QCOMPARE(m_chooser.shown, 1);
        QCOMPARE(agent->jobsInFlight(), 0);
        QVERIFY(fixtures::runQueuedWork()); // nor is anything left queued for a later turn
        QVERIFY(m_log.isEmpty());           // no status read, no label, no refresh
        QCOMPARE(errorSpy.count(), 0);
        // The error line is cleared only once a folder has been picked, so a cancelled dialog
        // leaves the old text standing.
        QCOMPARE(agent->lastError(), QStringLiteral("old error"));
        QCOMPARE(agent->laneLabel(), QStringLiteral("Earlier"));
        QCOMPARE(storedLabel(), QStringLiteral("Earlier"));
        QVERIFY(fixtures::recordedRuns(toolDir()).isEmpty());
    }

    void labelSurvivesRestart()
    {
        writeTool();
        QVERIFY(QDir().mkpath(documents()));
        {
            // The inner scope destroys the agent before the store it was built on is replaced
            // below.
            auto agent = makeAgent();
            agent->useICloudLane();
            SETTLE(*agent);
            QCOMPARE(agent->laneLabel(), QStringLiteral("iCloud"));
        }
        m_settings = std::make_unique<QSettingsStore>(path(QStringLiteral("settings.ini")));
        // A new agent on a new store shows the label straight after construction, with no refresh
        // needed.
        QCOMPARE(makeAgent()->laneLabel(), QStringLiteral("iCloud"));
    }

    // --- Overlapping work: nothing serialises it; every operation runs to its
    // end and the last write of each field wins.

    void overlappingStartsAndStops_data()
    {
        QTest::addColumn<QStringList>("operations"); // "start" or "stop", begun in this order
        QTest::addColumn<QString>("finalStatus");
        QTest::newRow("two starts at once both register and leave it on")
            << QStringList{"start", "start"} << QStringLiteral("Runner: on (registered)");
        // The stop refreshes once, while the start refreshes again after its pause of at least 1.2
        // seconds, by which time the agent has been registered.
        QTest::newRow("a stop while a start runs: the start's later refreshes win")
            << QStringList{"start", "stop"} << QStringLiteral("Runner: on (registered)");
        QTest::newRow("a start while a stop runs leaves it on")
            << QStringList{"stop", "start"} << QStringLiteral("Runner: on (registered)");
    }
    void overlappingStartsAndStops()
    {
        QFETCH(QStringList, operations);
        QFETCH(QString, finalStatus);
        writeTool();
        auto agent = makeAgent();
        loginItems().statusValue = LoginItemsService::Status::Enabled;
        QList<int> inFlight;
        // Notes each change of the count, so that the highest number of jobs running together can
        // still be checked after everything has ended.
        connect(agent.get(), &RunnerAgent::jobsInFlightChanged, this,
                [&] { inFlight << agent->jobsInFlight(); });
        std::vector<QCoro::Task<>> tasks;
        // Each call runs its operation up to the first suspension before the next one begins, so
        // the order in the row is the order in which they start.
        for (const QString &operation : operations)
            tasks.push_back(operation == QLatin1String("start") ? agent->start() : agent->stop());
        // Checked before the event loop runs again, so neither operation can have finished yet.
        QCOMPARE(agent->jobsInFlight(), 2); // both are running
        for (auto &task : tasks)
            QCoro::waitFor(task);
        SETTLE(*agent);
        QCOMPARE(*std::max_element(inFlight.cbegin(), inFlight.cend()) >= 2, true);
        // Each ran to its end: every start registered and refreshed twice,
        // every stop unregistered and refreshed once; a start unregisters
        // first only when it finds the agent still registered.
        const int starts = int(operations.count(QStringLiteral("start")));
        const int stops = int(operations.count(QStringLiteral("stop")));
        QCOMPARE(m_log.count(QStringLiteral("register")), starts);
        const int unregisters = int(m_log.count(QStringLiteral("unregister")));
        // A range, because it depends on timing whether a start still finds the agent registered.
        // For one start and one stop it is 1 to 2, for two starts 0 to 2.
        QVERIFY2(unregisters >= stops && unregisters <= starts + stops,
                 qPrintable(m_log.join(u' ')));
        // Two starts give 4 refreshes, a start and a stop give 3. Each refresh also runs the tool
        // once, hence the same number in the next check.
        QCOMPARE(m_log.count(QStringLiteral("refresh")), 2 * starts + stops);
        QCOMPARE(runs(QStringLiteral("runner-status")).size(), 2 * starts + stops);
        QCOMPARE(agent->statusText(), finalStatus);
        QCOMPARE(agent->lastError(), std::nullopt);
        QCOMPARE(agent->keyStatus(), QStringLiteral("Key: 2 usable"));
    }

    void overlappingProbesLastToFinishWins()
    {
        // The first probe answers slowly with one line, the second at once with
        // another: the first one's line is what stays.
        fixtures::writeRecordingTool(
            toolDir(), QStringLiteral("if mkdir '%1/first' 2>/dev/null; then sleep 0.8; echo "
                                      "'{\"providers\":[]}'; else echo '%2'; fi")
                           .arg(toolDir(), kTwoUsable));
        auto agent = makeAgent();
        QStringList lines;
        connect(agent.get(), &RunnerAgent::keyStatusChanged, this,
                [&] { lines << agent->keyStatus(); });
        agent->refresh();
        // Waits until the first run has claimed its role. Without this the second run might create
        // the folder first and the two answers would change places.
        QTRY_VERIFY(QFileInfo::exists(toolDir() + QStringLiteral("/first")));
        agent->refresh();
        // The first run is still in its 0.8 second sleep, so both probes are open at the same
        // time.
        QCOMPARE(agent->jobsInFlight(), 2);
        SETTLE(*agent);
        // The order of arrival, not of asking: the second probe's line comes first, and the first
        // probe's late answer replaces it.
        QCOMPARE(lines, (QStringList{QStringLiteral("Key: 2 usable"),
                                     QStringLiteral("Key: not synced yet")}));
        QCOMPARE(agent->keyStatus(), QStringLiteral("Key: not synced yet"));
    }

    void laneChangeBesideStartOrStop_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("the iCloud lane chosen while a start runs") << "start";
        QTest::newRow("the iCloud lane chosen while a stop runs") << "stop";
    }
    void laneChangeBesideStartOrStop()
    {
        QFETCH(QString, operation);
        writeTool();
        QVERIFY(QDir().mkpath(documents()));
        QVERIFY(m_settings->setString(kLaneLabelKey, QStringLiteral("Earlier")).ok());
        auto agent = makeAgent();
        loginItems().statusValue = LoginItemsService::Status::Enabled;
        QCoro::Task<> task = operation == QLatin1String("start") ? agent->start() : agent->stop();
        agent->useICloudLane();
        // The lane change is counted as a job of its own beside the start or stop; neither waits
        // for the other to finish before it begins.
        QCOMPARE(agent->jobsInFlight(), 2);
        QCoro::waitFor(task);
        SETTLE(*agent);
        // The lane change ran to its end beside the other task.
        QCOMPARE(agent->laneLabel(), QStringLiteral("iCloud"));
        QCOMPARE(storedLabel(), QStringLiteral("iCloud"));
        QCOMPARE(agent->lastError(), std::nullopt);
        // With the documents folder in place a start sends the watch command too, which makes 2
        // with the one from the lane change. A stop sends none, which leaves 1.
        const int watches = operation == QLatin1String("start") ? 2 : 1;
        QCOMPARE(runs(QStringLiteral("configure-watch")).size(), watches);
        for (const QStringList &args : runs(QStringLiteral("configure-watch")))
            QCOMPARE(args, (QStringList{QStringLiteral("configure-watch"), QStringLiteral("--dir"),
                                        missions()}));
        // The status line is the last one read, and agrees with the service.
        QCOMPARE(agent->statusText(), runnerStatusText(loginItems().statusValue));
    }

    // A lane that cannot be stored is said on the error line and kept for this run.
    void laneThatCannotBeSavedIsSaid()
    {
        writeTool();
        QVERIFY(QDir().mkpath(documents()));
        // The settings folder's place is taken by a regular file: unwritable, also for root.
        QFile blocker(path(QStringLiteral("config")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // Replaced before the agent is made, so the agent works on the store that cannot be
        // written. Its folder "config" is the regular file created above.
        m_settings =
            std::make_unique<QSettingsStore>(path(QStringLiteral("config/VYRERunner.conf")));
        auto agent = makeAgent();
        agent->useICloudLane();
        SETTLE(*agent);
        // The choice holds for the running agent although it could not be stored.
        QCOMPARE(agent->laneLabel(), QStringLiteral("iCloud"));
        const QString error = agent->lastError().value_or(QString());
        QVERIFY2(error.startsWith(QStringLiteral("Couldn't save the lane: ")), qPrintable(error));
        // The system's own reason is part of the message: a path component that should be a folder
        // is a file.
        QVERIFY2(error.contains(QStringLiteral("Not a directory")), qPrintable(error));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("config/VYRERunner.conf"))));

        // Once the folder can be written, the next choice is saved and the line goes.
        QVERIFY(QFile::remove(path(QStringLiteral("config"))));
        // Sets the label directly, without a lane operation, so it is the successful save itself
        // that clears the error line.
        agent->setLaneLabel(QStringLiteral("Missions"));
        QCOMPARE(agent->lastError(), std::nullopt);
        // Read from the disk: QSettings shares what it holds in memory between instances.
        QFile written(path(QStringLiteral("config/VYRERunner.conf")));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QVERIFY(written.readAll().contains("vyre.runner.laneLabel=Missions"));
    }

    void iCloudMissionsFolder_data()
    {
        QTest::addColumn<QString>("documents"); // "dir", "file", "link", "none"
        QTest::addColumn<bool>("available");
        QTest::newRow("folder") << "dir" << true;
        // A link counts as a folder, and the path returned still leads through the link and not to
        // its target.
        QTest::newRow("link to a folder") << "link" << true;
        QTest::newRow("file") << "file" << false;
        QTest::newRow("missing") << "none" << false;
    }
    void iCloudMissionsFolder()
    {
        QFETCH(QString, documents);
        QFETCH(bool, available);
        // The parent of the documents folder exists in all four rows, so they differ only in what
        // stands at the documents path itself. The this-> is needed because the fetched column
        // hides the method of the same name.
        const QString container = QFileInfo(this->documents()).path();
        QVERIFY(QDir().mkpath(container));
        if (documents == QLatin1String("dir"))
            QVERIFY(QDir().mkpath(this->documents()));
        if (documents == QLatin1String("file"))
            QVERIFY(QFile(this->documents()).open(QIODevice::WriteOnly));
        if (documents == QLatin1String("link")) {
            QVERIFY(QDir().mkpath(path(QStringLiteral("elsewhere"))));
            QVERIFY(QFile::link(path(QStringLiteral("elsewhere")), this->documents()));
        }
        // The leading :: picks the free function under test; without it the name would mean this
        // test slot.
        const std::optional<QString> folder = ::iCloudMissionsFolder(home());
        QCOMPARE(folder, available ? std::optional<QString>(missions()) : std::nullopt);
        // Asking creates nothing.
        QVERIFY(!QFileInfo::exists(missions()));
        // A home folder given with a trailing slash gives the same path.
        QCOMPARE(::iCloudMissionsFolder(home() + u'/'), folder);
    }
};

// A core application without a GUI is enough: the event loop it provides carries the timers,
// signals and coroutines, and no display is needed.
QTEST_GUILESS_MAIN(TestRunnerAgent)
#include "tst_runneragent.moc"
