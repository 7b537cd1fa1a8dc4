// PairingService against real processes: a recording fixture tool logs every
// run's arguments and the two pairing variables, so each test can assert the
// exact sequence of runs. A run waits while a gate file named after its first
// two arguments exists, which lets tests hold jobs and probes mid-flight.

#include "common/Fixtures.h"
#include "core/BackgroundJobs.h"
#include "core/Coroutines.h"
#include "pairing/IdeTarget.h"
#include "pairing/PairingService.h"
#include "platform/ProcessSetup.h"
#include "platform/qt/QSettingsStore.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <memory>
#include <mutex>

using fixtures::recordedRuns;

namespace {

// Milliseconds, and far above the deadlines of a few hundred milliseconds to three seconds that
// some tests give the tool, so that those pass first.
constexpr int kTimeout = 30000;

// The status before anything has succeeded. A failed job writes only the error line, so the tests
// of failures expect this text to be still there.
const QString kNotPaired = QStringLiteral("Not paired.");
// What a probe shows when the tool is there but its status run fails or cannot start.
const QString kNotPairedYet =
    QStringLiteral("Not paired yet \u2014 pair from the VYRE app to activate.");
const QString kMissing = QStringLiteral("Link missing token / device / txn.");

// The status line after a successful pairing: the registered ids, a line feed, then what the
// status run printed, untrimmed.
QString paired(const QString &ids, const QString &statusOutput)
{
    return QStringLiteral("Paired \u2713 \u2014 registered: ") + ids + u'\n' + statusOutput;
}

// How one run shows up in the log.
QString run(const QString &args, const QString &dev = "<unset>", const QString &txn = "<unset>")
{
    // Each argument ends in a bar, so run("status|") gives "status| dev=<unset> txn=<unset>". The
    // three values are filled in by one arg() call, which does not look for place markers inside
    // the values themselves.
    return QStringLiteral("%1 dev=%2 txn=%3").arg(args, dev, txn);
}
// Register runs do not get the pairing variables, not even within a pairing job, so both show as
// unset.
QString registerRun(const QString &id)
{
    return run("register|" + id + "|");
}
const QString kStatusRun = run("status|");

// Every write of status, lastError and isWorking, with the value seen when the
// change signal arrives.
class EventLog
{
public:
    // Make the log after the setup whose signals should not appear in it; the tests do so after
    // select() or after a first link. The lambdas read the model while the signal is being
    // delivered, so they record the value of that moment.
    explicit EventLog(PairingService &model)
    {
        QObject::connect(&model, &PairingService::statusChanged, &m_context,
                         [this, &model] { m_events << "status=" + model.status(); });
        QObject::connect(&model, &PairingService::lastErrorChanged, &m_context, [this, &model] {
            m_events << "error=" + model.lastError().value_or("<none>");
        });
        QObject::connect(&model, &PairingService::isWorkingChanged, &m_context, [this, &model] {
            m_events << (model.isWorking() ? "working=true" : "working=false");
        });
    }
    QStringList events() const { return m_events; }

private:
    // The connections have this object as their context, so they end with the log and no lambda
    // runs on a log that is gone.
    QObject m_context;
    QStringList m_events;
};

} // namespace

// Each test function, and each data row, gets a fresh directory with its own tool, gates, run log
// and settings file. A test usually writes the tool, makes a model on it, closes gates, starts
// jobs and then compares the recorded runs with the model's properties. Jobs end through the event
// loop, which the waiting helpers keep running, so without a wait a test sees only what a call did
// before it returned.
class TestPairingService : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QSettingsStore> m_settings;

    // Every file of a test lies in its temporary directory, which cleanup() removes.
    QString path(const QString &name) const { return m_dir->filePath(name); }
    // The second place does not exist, so a moku-mcp installed on the machine is not picked up by
    // mistake.
    ToolPaths tools() const { return {m_dir->path(), path("absent/moku-mcp")}; }
    /// The same tool with deadlines short enough to pass in a test.
    ToolPaths hurriedTools() const
    {
        ToolPaths paths = tools();
        // Three different values, so that the time named in the message tells which limit ended
        // the run.
        paths.limits.pairing = std::chrono::milliseconds(300);
        paths.limits.registration = std::chrono::milliseconds(400);
        paths.limits.probe = std::chrono::milliseconds(500);
        return paths;
    }

    /// The recording tool with `body` after the gate.
    void writeTool(const QString &body)
    {
        // The gate's name comes from the first two arguments: "gate-activate-first" for activate
        // with the token "first", and "gate-status-" for status, which has no second argument.
        fixtures::writeRecordingTool(
            m_dir->path(), QStringLiteral("gate=\"$(dirname \"$0\")/gate-$1-$2\"\n"
                                          "while [ -e \"$gate\" ]; do sleep 0.02; done\n") +
                               body);
    }
    // Close a gate before starting the run it should hold, since a run that has passed the check
    // does not look again. Opening one that was not closed fails, because there is no file to
    // remove.
    void setGate(const QString &name, bool closed)
    {
        if (closed)
            QVERIFY(QFile(path("gate-" + name)).open(QIODevice::WriteOnly));
        else
            QVERIFY(QFile::remove(path("gate-" + name)));
    }
    void select(PairingService &model, const QStringList &ids)
    {
        // A fresh model already has the default target selected, so everything known is cleared
        // first. The ids set afterwards need not be in the catalogue; registrationJob uses "a" to
        // "d".
        for (const IdeTarget &t : knownTargets())
            model.setTargetSelected(t.id, false);
        for (const QString &id : ids)
            model.setTargetSelected(id, true);
        QCOMPARE(model.selectedTargets(), QSet<QString>(ids.cbegin(), ids.cend()));
    }
    /// Waits until `count` runs have been recorded (they have started).
    void waitForRuns(int count)
    {
        // The count covers all runs since the test began, not only the new ones. A run held at its
        // gate counts, because it is recorded before it waits.
        QTRY_COMPARE_WITH_TIMEOUT(recordedRuns(m_dir->path()).size(), count, kTimeout);
    }
    static void waitIdle(const PairingService &model)
    {
        // Counts pairing jobs, registration jobs and probes alike. isWorking() would not do here,
        // as it can be false while a job is still running.
        QTRY_COMPARE_WITH_TIMEOUT(model.jobsInFlight(), 0, kTimeout);
    }

    // Tool runs go on their own pool; the jobs that wait for them on the
    // background pool.
    static void waitForPools()
    {
        // Both must be empty at the same moment: a job on the background pool can still start
        // another tool run after its last one has ended.
        QTRY_VERIFY_WITH_TIMEOUT(
            toolRunPool().activeJobs() == 0 && backgroundPool().activeJobs() == 0, kTimeout);
    }

private Q_SLOTS:
    void initTestCase()
    {
        processSetup::adoptOrphans(); // as the application does
        // The tool's log tells set variables from unset ones, so values inherited from the shell
        // would appear where "<unset>" is expected.
        qunsetenv("MOKU_DEVICE_ID");
        qunsetenv("MOKU_TRANSACTION_ID");
    }

    void init()
    {
        // Runs before every data row as well, so recorded runs, gates and the stored selection do
        // not carry over from one row to the next.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_settings = std::make_unique<QSettingsStore>(path("settings.conf"));
    }

    void cleanup()
    {
        // Open every gate so nothing is left waiting, then let the runs end.
        for (const QString &gate : QDir(m_dir->path()).entryList({"gate-*"}, QDir::Files))
            QFile::remove(path(gate));
        // A test that failed half way can leave runs behind. They must end before the directory
        // goes, since they use their script and log in it.
        waitForPools();
        QTest::qWait(50); // deliver the completions already posted
        // The store goes before the directory that holds its file.
        m_settings.reset();
        m_dir.reset();
    }

    void pairingJob_data()
    {
        // "runs" leaves out the activate run, which is the same in every row. A row has either a
        // status or an error to look for, and with an error the status stays as it was.
        QTest::addColumn<QStringList>("selection");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QStringList>("runs"); // after the activate run
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("error"); // empty: success

        // Only the status run prints. The final "exit 0" matters: without it, the failed
        // comparison would become the exit code of the activate and register runs.
        const QString statusOk = "[ \"$1\" = status ] && printf 'paired as d-1\\n'; exit 0";
        QTest::newRow("nothing selected registers the default")
            << QStringList{} << statusOk << QStringList{registerRun("claude-desktop"), kStatusRun}
            << paired("claude-desktop", "paired as d-1\n") << QString();

        // The ids are selected in catalogue order but expected in alphabetical order, which is how
        // the model registers them. The sorted list is written out, so a new target in the
        // catalogue has to be added here too.
        QStringList all;
        for (const IdeTarget &t : knownTargets())
            all << t.id;
        QStringList allRuns;
        const QStringList sorted{"antigravity", "claude-code", "claude-desktop", "codex",
                                 "cursor",      "vscode",      "windsurf"};
        for (const QString &id : sorted)
            allRuns << registerRun(id);
        QTest::newRow("all seven in order")
            << all << statusOk << allRuns + QStringList{kStatusRun}
            << paired(sorted.join(", "), "paired as d-1\n") << QString();

        // Leading spaces, the empty line and the trailing line feeds must all come through.
        QTest::newRow("status output kept whole")
            << QStringList{"codex"}
            << "[ \"$1\" = status ] && printf '  two\\n\\nlines \\n\\n'; exit 0"
            << QStringList{registerRun("codex"), kStatusRun}
            << paired("codex", "  two\n\nlines \n\n") << QString();

        // A tool that fails without a word has its exit code shown instead, here "exit 2".
        QTest::newRow("activation fails silently: nothing else runs")
            << QStringList{"codex"} << "[ \"$1\" = activate ] && exit 2" << QStringList{}
            << kNotPaired << "exit 2";

        // The targets run as codex, cursor, windsurf. Cursor fails, so windsurf and the status run
        // are missing from the log, and the tool's error output becomes the error line with its
        // line feed.
        QTest::newRow("a register run fails: later targets not tried")
            << QStringList{"codex", "cursor", "windsurf"}
            << "[ \"$2\" = cursor ] && { echo 'cursor: config locked' >&2; exit 4; }; exit 0"
            << QStringList{registerRun("codex"), registerRun("cursor")} << kNotPaired
            << "cursor: config locked\n";

        // Codex is registered by then, yet the job counts as failed. The text comes from standard
        // output here, which is used for the error as well.
        QTest::newRow("status fails after registration")
            << QStringList{"codex"}
            << "[ \"$1\" = status ] && { echo 'no link yet'; exit 1; }; exit 0"
            << QStringList{registerRun("codex"), kStatusRun} << kNotPaired << "no link yet\n";
    }

    void pairingJob()
    {
        QFETCH(QStringList, selection);
        QFETCH(QString, body);
        QFETCH(QStringList, runs);
        QFETCH(QString, status);
        QFETCH(QString, error);
        writeTool(body);
        PairingService model(*m_settings, tools());
        select(model, selection);
        EventLog log(model);

        // The space and the plus sign show that the token reaches the tool as one argument,
        // neither split nor decoded.
        model.startPairing("tok en+1", "d-1", "x-1");
        // Already true when startPairing() returns, before the event loop has run.
        QVERIFY(model.isWorking());
        waitIdle(model);

        QCOMPARE(recordedRuns(m_dir->path()),
                 QStringList{run("activate|tok en+1|", "d-1", "x-1")} + runs);
        QCOMPARE(model.status(), status);
        QCOMPARE(model.lastError(), error.isEmpty() ? std::nullopt : std::optional(error));
        QVERIFY(!model.isWorking());
        QCOMPARE(log.events(), (QStringList{"working=true", "error=<none>",
                                            error.isEmpty() ? "status=" + status : "error=" + error,
                                            "working=false"}));
    }

    void registrationJob_data()
    {
        QTest::addColumn<QStringList>("selection");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QStringList>("runs");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("error");

        // For a target whose run prints nothing, the model supplies the line "registered" and the
        // id. The order is again alphabetical, not the order of selection.
        QTest::newRow("silent runs")
            << QStringList{"cursor", "codex"} << "exit 0"
            << QStringList{registerRun("codex"), registerRun("cursor")}
            << "Registered \u2713\nregistered codex\nregistered cursor" << QString();
        // An empty selection means the default target, as in a pairing.
        QTest::newRow("nothing selected registers the default")
            << QStringList{} << "exit 0" << QStringList{registerRun("claude-desktop")}
            << "Registered \u2713\nregistered claude-desktop" << QString();
        // a: white space only; b: a word and a line feed; c: Unicode white space
        // and line breaks around the text; d: format characters are not white space.
        QTest::newRow("output trimmed per target")
            << QStringList{"d", "c", "b", "a"}
            << "case $2 in\n"
               "a) printf ' \\t\\r\\n\\v\\f' ;;\n"
               "b) printf 'ok\\n' ;;\n"
               "c) printf '\\302\\205\\302\\240\\343\\200\\200done  "
               "it\\342\\200\\250\\342\\200\\251\\341\\232\\200\\r\\n' ;;\n"
               "d) printf '\\342\\200\\213kept\\357\\273\\277' ;;\n"
               "esac"
            << QStringList{registerRun("a"), registerRun("b"), registerRun("c"), registerRun("d")}
            << "Registered \u2713\nregistered a\nok\ndone  it\n\u200Bkept\uFEFF" << QString();
        // The "fine" that codex printed is not shown anywhere: one failure makes the whole job an
        // error, though that registration was made.
        QTest::newRow("a run fails: earlier ones made, later ones not tried")
            << QStringList{"codex", "cursor", "windsurf"}
            << "[ \"$2\" = cursor ] && exit 2; echo fine"
            << QStringList{registerRun("codex"), registerRun("cursor")} << kNotPaired << "exit 2";
    }

    void registrationJob()
    {
        QFETCH(QStringList, selection);
        QFETCH(QString, body);
        QFETCH(QStringList, runs);
        QFETCH(QString, status);
        QFETCH(QString, error);
        writeTool(body);
        PairingService model(*m_settings, tools());
        select(model, selection);
        EventLog log(model);

        model.registerSelected();
        QVERIFY(model.isWorking());
        waitIdle(model);

        // The whole log is compared, so a registration job must not add an activate or a status
        // run.
        QCOMPARE(recordedRuns(m_dir->path()), runs);
        QCOMPARE(model.status(), status);
        QCOMPARE(model.lastError(), error.isEmpty() ? std::nullopt : std::optional(error));
        QCOMPARE(log.events(), (QStringList{"working=true", "error=<none>",
                                            error.isEmpty() ? "status=" + status : "error=" + error,
                                            "working=false"}));
    }

    // A stored selection is read defensively: an id that is not in the
    // catalogue never reaches the tool, and is gone from the file once the
    // selection is saved again.
    void storedSelectionKeepsOnlyKnownTargets_data()
    {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QStringList>("registered");
        // This column holds the runs that must appear in the log, already in sorted order.
        QTest::newRow("known ids") << QStringList{"cursor", "codex"}
                                   << QStringList{registerRun("codex"), registerRun("cursor")};
        // Unknown entries are dropped one by one. Cursor stays, and because something is left the
        // default is not added.
        QTest::newRow("an option among them")
            << QStringList{"--server=https://example.invalid", "cursor", "nope"}
            << QStringList{registerRun("cursor")};
        // With every entry dropped, the selection is treated like an empty one.
        QTest::newRow("nothing known: the default")
            << QStringList{"--server=https://example.invalid"}
            << QStringList{registerRun("claude-desktop")};
    }
    void storedSelectionKeepsOnlyKnownTargets()
    {
        QFETCH(QStringList, stored);
        QFETCH(QStringList, registered);
        // Written before the model exists, as if left in the settings file by an earlier session.
        QVERIFY(m_settings->setStringArray(kRegisterTargetsKey, stored).ok());
        writeTool("exit 0");
        PairingService model(*m_settings, tools());
        model.registerSelected();
        waitIdle(model);
        QCOMPARE(recordedRuns(m_dir->path()), registered);

        // Changing one target saves the selection. The saved list must then hold known ids only,
        // which shows that the dropped ones were not written back.
        model.setTargetSelected(QStringLiteral("windsurf"), true);
        const std::optional<QStringList> saved = m_settings->stringArray(kRegisterTargetsKey);
        QVERIFY(saved);
        for (const QString &id : *saved)
            QVERIFY2(std::any_of(knownTargets().cbegin(), knownTargets().cend(),
                                 [&](const IdeTarget &t) { return t.id == id; }),
                     qPrintable(id));
    }

    // The probe writes only `status`; an error line from a rejected link stays.
    void probe_data()
    {
        QTest::addColumn<QString>("body"); // empty: no tool at all
        QTest::addColumn<int>("permissions");
        QTest::addColumn<QString>("status"); // %1: the tool's path
        QTest::addColumn<QStringList>("runs");

        // Read is needed along with execute, because the shell has to read the script it runs.
        const int runnable = QFile::ReadOwner | QFile::ExeOwner;
        // The space in front and the empty line at the end stay, as they do in the status of a
        // pairing.
        QTest::newRow("output shown untrimmed")
            << "printf ' Paired with d-1\\n\\n'" << runnable << " Paired with d-1\n\n"
            << QStringList{kStatusRun};
        // Unlike a failed job, a failed probe hides what the tool said and shows a fixed line.
        QTest::newRow("failure with output")
            << "echo 'expired'; exit 3" << runnable << kNotPairedYet << QStringList{kStatusRun};
        // Without the execute bit the tool is found but cannot be started, so nothing is recorded.
        QTest::newRow("tool found but cannot start")
            << "exit 0" << int(QFile::ReadOwner) << kNotPairedYet << QStringList{};
        // A tool that other users could change is not started at all, and the status names the
        // file and the reason.
        QTest::newRow("tool refused: others can change it")
            << "exit 0" << int(runnable | QFile::WriteOther)
            << "moku-mcp not run: bad permissions on %1 (writable by group or others)"
            << QStringList{};
        QTest::newRow("no tool") << QString() << runnable << "moku-mcp not installed."
                                 << QStringList{};
    }

    void probe()
    {
        QFETCH(QString, body);
        QFETCH(int, permissions);
        QFETCH(QString, status);
        QFETCH(QStringList, runs);
        if (!body.isEmpty()) {
            writeTool(body);
            QFile(path("moku-mcp")).setPermissions(QFile::Permissions(permissions));
        }
        // The message names the resolved path, which can differ from the directory's own when the
        // temporary directory is reached through a symbolic link.
        if (status.contains(QStringLiteral("%1")))
            status = status.arg(QFileInfo(path("moku-mcp")).canonicalFilePath());
        PairingService model(*m_settings, tools());
        // Puts an error line in place for the probe to leave alone. The log is made afterwards, so
        // this write is not in it.
        model.handleLink("vyre://pair");
        EventLog log(model);

        // Keeps the event loop running until the task has finished, so the results can be checked
        // right away.
        QCoro::waitFor(model.refreshStatus());
        QCOMPARE(model.status(), status);
        QCOMPARE(model.jobsInFlight(), 0);
        // A single event: the probe writes neither lastError nor isWorking.
        QCOMPARE(log.events(), QStringList{"status=" + status});
        QCOMPARE(model.lastError(), QStringLiteral("Unrecognized link: vyre://pair"));
        QCOMPARE(recordedRuns(m_dir->path()), runs);
    }

    // A run past its deadline is ended, and the panel's lines say so: the
    // error line of a pairing or a registration (with what the tool said
    // until then), the status line of the probe. Nothing of the run is left.
    void runsPastTheirDeadline_data()
    {
        QTest::addColumn<QString>("job"); // pairing, registration or probe
        // The first argument of the run that hangs. The other runs of the same job end at once
        // with success.
        QTest::addColumn<QString>("hangs");
        QTest::addColumn<QString>("says"); // before it hangs
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("error"); // empty: none
        const QString stopped = QStringLiteral("moku-mcp stopped: no result after ");
        QTest::newRow("pairing: activate hangs") << "pairing"
                                                 << "activate"
                                                 << "" << kNotPaired << stopped + "300 ms";
        // What the tool had printed comes first, on a line of its own, followed by the line about
        // the deadline.
        QTest::newRow("pairing: activate waits for the phone, then hangs")
            << "pairing"
            << "activate"
            << "waiting for the phone" << kNotPaired
            << "waiting for the phone\n" + stopped + "300 ms";
        // The limit goes with the kind of run, not with the job: a register run inside a pairing
        // gets the 400 ms of registration, not the 300 ms of pairing.
        QTest::newRow("pairing: register hangs") << "pairing"
                                                 << "register"
                                                 << "" << kNotPaired << stopped + "400 ms";
        // For the same reason, the status run that closes a pairing has the limit of a probe, 500
        // ms.
        QTest::newRow("pairing: status hangs") << "pairing"
                                               << "status"
                                               << "" << kNotPaired << stopped + "500 ms";
        QTest::newRow("registration: register hangs") << "registration"
                                                      << "register"
                                                      << "" << kNotPaired << stopped + "400 ms";
        // A probe has no error line to write, so the message becomes the status.
        QTest::newRow("probe: status hangs") << "probe"
                                             << "status"
                                             << "" << stopped + "500 ms" << QString();
    }
    void runsPastTheirDeadline()
    {
        QFETCH(QString, job);
        QFETCH(QString, hangs);
        QFETCH(QString, says);
        QFETCH(QString, status);
        QFETCH(QString, error);
        // The shell writes its process id and then turns into sleep through exec, which keeps that
        // id. Without exec, sleep would be a child under another id and the check at the end would
        // look at the wrong process.
        writeTool(QStringLiteral("[ \"$1\" = %1 ] && { echo $$ >> '%2'; printf '%3'; "
                                 "exec sleep 600; }\nexit 0")
                      .arg(hangs, path("hung"), says));
        PairingService model(*m_settings, hurriedTools());
        if (job == u"pairing")
            model.startPairing("t", "d", "x");
        else if (job == u"registration")
            model.registerSelected();
        else
            startDetached(model.refreshStatus());
        // Covers the detached probe too, because probes count among the jobs in flight.
        waitIdle(model);
        QCOMPARE(model.status(), status);
        QCOMPARE(model.lastError(), error.isEmpty() ? std::nullopt : std::optional(error));
        QVERIFY(!model.isWorking());
        QFile hung(path("hung"));
        QVERIFY(hung.open(QIODevice::ReadOnly));
        const int pid = hung.readAll().trimmed().toInt();
        // toInt() gives 0 for text that is not a number, and kill() with 0 would signal the test's
        // own process group, so this check has to come first.
        QVERIFY(pid > 0);
        // kill() succeeds for a process that still exists, even one that has ended but was not yet
        // waited for. A failure here means that nothing of the run is left.
        QVERIFY2(::kill(pid, SIGKILL) != 0, "the hung run was left running");
    }

    // Eight pairing runs that hang take every run slot of the tool: a ninth
    // link is taken and shown as waiting, never dropped, and runs once a slot
    // is free, which the deadline makes sure of.
    void ninthLinkWaitsItsTurn()
    {
        writeTool("[ \"$1\" = activate ] && exec sleep 600\nexit 0");
        ToolPaths tools = hurriedTools();
        // Long enough to see the ninth link waiting before the first slots come free.
        tools.limits.pairing = std::chrono::seconds(3);
        PairingService model(*m_settings, tools);
        QSignalSpy waiting(&model, &PairingService::waitingLinksChanged);
        // arg() replaces every %1, so link 9 carries T9, D9 and X9 and can be told apart in the
        // log.
        for (int i = 1; i <= kToolRunsAtOnce + 1; ++i)
            model.handleLink(QStringLiteral("vyre://activate?token=T%1&device=D%1&txn=X%1").arg(i));
        waitForRuns(kToolRunsAtOnce);
        QTRY_COMPARE_WITH_TIMEOUT(model.waitingLinks(), 1, kTimeout);
        // The waiting link counts as a job in flight although no run of the tool has started for
        // it.
        QCOMPARE(model.jobsInFlight(), kToolRunsAtOnce + 1);

        // The hung runs end at their deadline; then the ninth runs (and hangs too).
        const QString ninth = run("activate|T9|", "D9", "X9");
        QTRY_VERIFY_WITH_TIMEOUT(recordedRuns(m_dir->path()).contains(ninth), kTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(model.waitingLinks(), 0, kTimeout);
        waitIdle(model);
        QCOMPARE(model.lastError(), QStringLiteral("moku-mcp stopped: no result after 3 s"));
        // Nine activate runs and nothing else: each ended at its deadline, so no job went on to
        // register or ask for the status.
        QCOMPARE(recordedRuns(m_dir->path()).size(), kToolRunsAtOnce + 1);
        // Waiting from the ninth link's taking until its run started, once.
        QCOMPARE(waiting.size(), kToolRunsAtOnce * 2 + 2);
    }

    void jobsWithoutTool()
    {
        PairingService model(*m_settings, tools());
        model.startPairing("t", "d", "x");
        waitIdle(model);
        // Names both places that were searched, each as a directory: for the second path that is
        // "absent", not the file in it.
        QCOMPARE(model.lastError(),
                 "moku-mcp not found (" + m_dir->path() + " or " + path("absent") + ")");
        QCOMPARE(model.status(), kNotPaired);
        QVERIFY(!model.isWorking());

        // A tool that is found but cannot start shows the platform's description.
        writeTool("exit 0");
        // The model was made when there was no tool. It now finds one, so the search is not done
        // once and for all at construction.
        QFile(path("moku-mcp")).setPermissions(QFile::ReadOwner);
        model.registerSelected();
        waitIdle(model);
        QCOMPARE(model.lastError(), QStringLiteral("Permission denied"));
        QVERIFY(!model.isWorking());
    }

    // A valid link hands its values over unchanged: the token only as the
    // argument of "activate", device and txn only in its environment.
    void linkStartsPairing()
    {
        writeTool("[ \"$1\" = status ] && echo ready; exit 0");
        PairingService model(*m_settings, tools());
        // Adds to the default selection, so two targets are registered.
        model.setTargetSelected("cursor", true);
        // The extra path, the unknown parameter and the order of the parameters do not matter.
        // Percent codes are decoded but a plus sign stays a plus: "s3cr%2Bt+%20" becomes "s3cr+t+
        // " with a space at the end, "Mac%201" becomes "Mac 1" and "tx%2F9" becomes "tx/9".
        model.handleLink("vyre://activate/x?txn=tx%2F9&token=s3cr%2Bt+%20&other=1&device=Mac%201");
        QVERIFY(model.isWorking());
        QCOMPARE(model.lastError(), std::nullopt);
        waitIdle(model);

        QCOMPARE(recordedRuns(m_dir->path()),
                 (QStringList{run("activate|s3cr+t+ |", "Mac 1", "tx/9"),
                              registerRun("claude-desktop"), registerRun("cursor"), kStatusRun}));
        QCOMPARE(model.status(), paired("claude-desktop, cursor", "ready\n"));
        // The file exists because selecting cursor saved the selection. The part of the token
        // before its first encoded character must not be in it.
        QFile settingsFile(path("settings.conf"));
        QVERIFY(settingsFile.open(QIODevice::ReadOnly));
        QVERIFY(!settingsFile.readAll().contains("s3cr"));
    }

    void rejectedLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("error");

        // The names of the parameters stay readable and only their values are replaced.
        QTest::newRow("other host, values hidden")
            << "vyre://pair?token=s3cret&device=D&txn=X"
            << "Unrecognized link: vyre://pair?token=REDACTED&device=REDACTED&txn=REDACTED";
        // The host is compared with its case, so "Activate" is not accepted as "activate".
        QTest::newRow("host case")
            << "vyre://Activate?token=s3cret&device=D&txn=X"
            << "Unrecognized link: vyre://Activate?token=REDACTED&device=REDACTED&txn=REDACTED";
        // Without the slashes there is no host, so the link is not recognised, but its values are
        // still hidden.
        QTest::newRow("no slashes")
            << "vyre:activate?token=s3cret&device=D&txn=X"
            << "Unrecognized link: vyre:activate?token=REDACTED&device=REDACTED&txn=REDACTED";
        // The space makes the link invalid as a URL. The whole value must be hidden, including the
        // part after the space.
        QTest::newRow("not a URL, shown as received")
            << "vyre://activate?token=s3 cret&device=D&txn=X"
            << "Unrecognized link: vyre://activate?token=REDACTED&device=REDACTED&txn=REDACTED";
        // A name without a value counts as missing. The message is fixed and repeats nothing from
        // the link.
        QTest::newRow("token without value") << "vyre://activate?token&device=D&txn=X" << kMissing;
        QTest::newRow("no query") << "vyre://activate" << kMissing;
    }

    // A rejected link changes only the error line, which then stays through
    // probes until the next job starts.
    void rejectedLinks()
    {
        QFETCH(QString, link);
        QFETCH(QString, error);
        writeTool("[ \"$1\" = status ] && echo 'status text'; exit 0");
        PairingService model(*m_settings, tools());
        // Gives status a text of its own, so that a write by the rejected link would show.
        QCoro::waitFor(model.refreshStatus());
        EventLog log(model);

        model.handleLink(link);
        // Checked without a wait: the error is there when handleLink() returns, and it is the only
        // write.
        QCOMPARE(log.events(), QStringList{"error=" + error});
        QCOMPARE(model.jobsInFlight(), 0);
        QCOMPARE(model.status(), QStringLiteral("status text\n"));
        QCOMPARE(model.selectedTargets(), QSet<QString>{"claude-desktop"});
        // Looks for the first two characters only, which also catches a token cut off at its
        // space.
        QVERIFY(!model.lastError()->contains("s3"));

        QCoro::waitFor(model.refreshStatus());
        QCoro::waitFor(model.refreshStatus());
        QCOMPARE(model.lastError(), error);
        // Three status runs, one before the link and two after it; the link itself ran nothing.
        QCOMPARE(recordedRuns(m_dir->path()), QStringList(3, kStatusRun));

        model.registerSelected();
        // Cleared at once, when the job starts and not when it ends.
        QCOMPARE(model.lastError(), std::nullopt);
        waitIdle(model);
        QCOMPARE(model.lastError(), std::nullopt);
    }

    void debugLinesHideLinkValues_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QStringList>("expected"); // lines that must appear, each a substring

        // The same text serves every accepted link, whatever values it carried.
        const QString accepted = "vyre://activate?token=REDACTED&device=REDACTED&txn=REDACTED";
        // The status run prints the token on purpose: it reaches the model's status but must not
        // reach the debug lines.
        QTest::newRow("paired and registered")
            << "vyre://activate?token=Zq7tok3n&device=Dev9x&txn=Txn4w"
            << "[ \"$1\" = status ] && echo 'paired Zq7tok3n'; exit 0"
            << QStringList{"vyre.pairing: link accepted: " + accepted,
                           "vyre.pairing: pairing started, then registering claude-desktop",
                           "vyre.tool: run activate started:",
                           "vyre.tool: run activate ended after",
                           "vyre.pairing: activation: ok",
                           "vyre.pairing: registration of claude-desktop: ok",
                           "vyre.pairing: status after pairing: ok"};
        // The tool's own words can repeat what it was given: they stay out.
        QTest::newRow("activation fails, echoing the token")
            << "vyre://activate?token=Zq7tok3n&device=Dev9x&txn=Txn4w"
            << "[ \"$1\" = activate ] && { echo \"bad token $2\" >&2; exit 3; }; exit 0"
            << QStringList{"vyre.pairing: link accepted: " + accepted,
                           "vyre.tool: run activate ended after", "with 19 bytes of output",
                           "vyre.pairing: activation: failed (MokuMcpEnv 3)"};
        // A rejected link is logged as well, with the reason and the same replacements.
        QTest::newRow("not ours") << "vyre://pair?token=Zq7tok3n&device=Dev9x&txn=Txn4w"
                                  << "exit 0"
                                  << QStringList{
                                         "vyre.pairing: link rejected, not a pairing link: "
                                         "vyre://pair?token=REDACTED&device=REDACTED&txn=REDACTED"};
        // Only the parameters that the link had are listed, so there is no txn in the expected
        // line.
        QTest::newRow("incomplete")
            << "vyre://activate?token=Zq7tok3n&device=Dev9x"
            << "exit 0"
            << QStringList{"vyre.pairing: link rejected, missing token, device or txn: "
                           "vyre://activate?token=REDACTED&device=REDACTED"};
    }

    // With every debug line on, a pairing flow logs its decisions and never
    // a value its link carried, nor what the tool printed.
    void debugLinesHideLinkValues()
    {
        QFETCH(QString, link);
        QFETCH(QString, body);
        QFETCH(QStringList, expected);
        writeTool(body);
        // Static, because a message handler is a plain function pointer: the lambda may not
        // capture, but it can use static variables. They outlive a data row, hence the clear()
        // below.
        static std::mutex mutex;
        static QStringList lines; // tool runs log from their own threads
        lines.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("vyre.*.debug=true"));
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &context, const QString &message) {
                const std::lock_guard<std::mutex> lock(mutex);
                // Puts the category in front, which is why the expected lines begin with
                // "vyre.pairing: " or "vyre.tool: ".
                lines << QString::fromLatin1(context.category) + QStringLiteral(": ") + message;
            });
        // Puts back the handler and the rules on an early return too, so later tests do not log
        // into this list.
        const auto restore = qScopeGuard([previous] {
            qInstallMessageHandler(previous);
            QLoggingCategory::setFilterRules(QString());
        });
        {
            PairingService model(*m_settings, tools());
            model.handleLink(link);
            waitIdle(model);
            // The runs' own threads can still log after the model has become idle, so their last
            // lines are waited for before the list is read.
            waitForPools();
        }
        // Nothing may be logged while this lock is held: the handler takes the same mutex, which
        // cannot be locked twice by one thread.
        const std::lock_guard<std::mutex> lock(mutex);
        // Goes through every line caught, of whatever category, not only the expected ones.
        for (const QString &line : std::as_const(lines)) {
            for (const char *secret : {"Zq7tok3n", "Dev9x", "Txn4w"})
                QVERIFY2(!line.contains(QLatin1String(secret)), qPrintable(line));
        }
        // In the failing row, "with 19 bytes of output" is "bad token Zq7tok3n", 18 characters,
        // plus the line feed: the size is logged, the text is not.
        for (const QString &want : expected) {
            QVERIFY2(std::any_of(lines.cbegin(), lines.cend(),
                                 [&want](const QString &line) { return line.contains(want); }),
                     qPrintable(want + QStringLiteral(" not among:\n") + lines.join(u'\n')));
        }
    }

    // Without rules, the categories say nothing below info.
    void debugLinesOffByDefault()
    {
        // Rules from the environment can switch on the very lines whose absence is tested here.
        if (qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
            QSKIP("QT_LOGGING_RULES is set");
        writeTool("exit 0");
        static std::mutex mutex;
        static QStringList lines; // tool runs log from their own threads
        lines.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &context, const QString &message) {
                const std::lock_guard<std::mutex> lock(mutex);
                // Messages of Qt and other libraries are left out, as they say nothing about these
                // categories.
                if (QByteArray(context.category).startsWith("vyre."))
                    lines << message;
            });
        const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
        {
            PairingService model(*m_settings, tools());
            // A rejected link and a registration, both of which log when debug lines are on.
            model.handleLink("vyre://pair?token=t");
            model.registerSelected();
            waitIdle(model);
            waitForPools();
        }
        const std::lock_guard<std::mutex> lock(mutex);
        QCOMPARE(lines, QStringList());
    }

    // Two links: two jobs at once, each with the targets selected when it
    // started. The first job to end clears isWorking; the last sets status.
    void overlappingPairingJobs()
    {
        writeTool("[ \"$1\" = status ] && echo ok; exit 0");
        PairingService model(*m_settings, tools());
        select(model, {"cursor"});
        // The token is the second argument of activate, so each job has a gate of its own.
        setGate("activate-first", true);
        setGate("activate-second", true);

        model.handleLink("vyre://activate?token=first&device=d1&txn=t1");
        // Changes the selection while the first job is held; that job must still register cursor.
        select(model, {"codex"});
        model.handleLink("vyre://activate?token=second&device=d2&txn=t2");
        waitForRuns(2);
        QCOMPARE(model.jobsInFlight(), 2);
        QVERIFY(model.isWorking());

        // The job that started last is let go first, so the order of ending is the reverse of the
        // order of starting.
        setGate("activate-second", false);
        QTRY_COMPARE_WITH_TIMEOUT(model.jobsInFlight(), 1, kTimeout);
        // False although the first job is still held at its gate: isWorking is a flag, not a
        // count, and jobsInFlight() tells that one is left.
        QVERIFY(!model.isWorking());
        QCOMPARE(model.status(), paired("codex", "ok\n"));

        setGate("activate-first", false);
        waitIdle(model);
        QVERIFY(!model.isWorking());
        // The first job ends last and replaces the line about codex.
        QCOMPARE(model.status(), paired("cursor", "ok\n"));
        QCOMPARE(model.lastError(), std::nullopt);

        QStringList runs = recordedRuns(m_dir->path());
        // The two activate runs start side by side and may be recorded in either order, so the log
        // is sorted before the comparison.
        std::sort(runs.begin(), runs.end());
        QCOMPARE(runs, (QStringList{run("activate|first|", "d1", "t1"),
                                    run("activate|second|", "d2", "t2"), registerRun("codex"),
                                    registerRun("cursor"), kStatusRun, kStatusRun}));
    }

    // The launch case: a probe beside a pairing job. The job ends last and
    // decides status; the probe never touched isWorking.
    void probeBesideJobEndingLast()
    {
        // Prints the device variable, which status runs do not get. The output is therefore
        // "status " with nothing after the space, even inside a pairing that has a device.
        writeTool("[ \"$1\" = status ] && echo \"status $MOKU_DEVICE_ID\"; exit 0");
        PairingService model(*m_settings, tools());
        setGate("activate-t", true);
        model.handleLink("vyre://activate?token=t&device=d&txn=x");
        waitForRuns(1);

        // The probe starts and ends while the job is held at its activate run, so what follows
        // shows its effect alone.
        QCoro::waitFor(model.refreshStatus());
        QCOMPARE(model.status(), QStringLiteral("status \n"));
        QVERIFY(model.isWorking());
        QCOMPARE(model.jobsInFlight(), 1);

        setGate("activate-t", false);
        waitIdle(model);
        QCOMPARE(model.status(), paired("claude-desktop", "status \n"));
        QVERIFY(!model.isWorking());
    }

    // A probe that ends after a registration job overwrites its status line.
    void probeEndingAfterJob()
    {
        writeTool("[ \"$1\" = status ] && echo 'probe says hi'; exit 0");
        PairingService model(*m_settings, tools());
        // Status takes no second argument, so the gate's name ends in a hyphen. A registration
        // makes no status run and is not held by it.
        setGate("status-", true);
        // The task is kept so that it can be waited for once the gate is open.
        auto probe = model.refreshStatus();
        waitForRuns(1);

        model.registerSelected();
        // Down to one, not to none: the job has ended and the probe is what remains.
        QTRY_COMPARE_WITH_TIMEOUT(model.jobsInFlight(), 1, kTimeout);
        QCOMPARE(model.status(), QStringLiteral("Registered \u2713\nregistered claude-desktop"));
        QVERIFY(!model.isWorking());

        setGate("status-", false);
        QCoro::waitFor(probe);
        // The status line belongs to whoever writes it last, even if that probe was started before
        // the job.
        QCOMPARE(model.status(), QStringLiteral("probe says hi\n"));
        QCOMPARE(model.jobsInFlight(), 0);
    }

    // Jobs and probes that end after their model is gone must not touch it
    // (the sanitizer build turns any such access into a failure).
    void modelDestroyedWhileWorking()
    {
        writeTool("exit 0");
        // Held by pointer so that the model can be destroyed while its jobs are still running.
        auto model = std::make_unique<PairingService>(*m_settings, tools());
        setGate("register-claude-desktop", true);
        setGate("status-", true);
        model->registerSelected();
        model->startPairing("t", "d", "x");
        model->refreshStatus(); // dropped at once, as the panel does
        // Four runs: the registration's register, the pairing's activate and then its register,
        // and the probe's status. One gate file holds both register runs.
        waitForRuns(4);
        // Three jobs for four runs, since the pairing has already made two.
        QCOMPARE(model->jobsInFlight(), 3);
        model.reset();

        setGate("register-claude-desktop", false);
        setGate("status-", false);
        waitForPools();
        // Lets the completions that were already posted be delivered, now that there is no model
        // to receive them.
        QTest::qWait(50);
        // The fifth is the pairing's closing status run: a job goes on to its end without its
        // model.
        QCOMPARE(recordedRuns(m_dir->path()).size(), 5);
    }
};

// Supplies main(). The generated file below has to be included because the class with Q_OBJECT is
// defined here and not in a header.
QTEST_GUILESS_MAIN(TestPairingService)
#include "tst_pairingservice.moc"
