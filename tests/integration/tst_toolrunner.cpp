// Runs of the helper tool with real processes: fixture scripts written at
// test time stand in for moku-mcp.

#include "common/Fixtures.h"
#include "core/BackgroundJobs.h"
#include "platform/ProcessSetup.h"
#include "tool/MokuCommand.h"
#include "tool/MokuMcp.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using fixtures::writeScript;

Q_DECLARE_METATYPE(MokuCommand)

/// Tool runs the child of runsWithoutThreadsFailAndAreNotLost() starts.
constexpr int kRunsWithoutThreads = 12;

class TestToolRunner : public QObject
{
    Q_OBJECT

private:
    // Each test gets a resources folder and a fallback path of its own.
    QTemporaryDir m_dir;
    ToolPaths paths() const
    {
        return {m_dir.filePath(QStringLiteral("res")),
                m_dir.filePath(QStringLiteral("bin/moku-mcp"))};
    }
    QString resourcesDir() const { return m_dir.filePath(QStringLiteral("res")); }
    QString toolInResources(const QString &body, bool executable = true)
    {
        return writeScript(resourcesDir(), QStringLiteral("moku-mcp"), body, executable);
    }

private Q_SLOTS:
    // As the application does: what a run leaves behind comes here.
    void initTestCase() { processSetup::adoptOrphans(); }

    void init()
    {
        QDir(m_dir.path()).removeRecursively();
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("res"))));
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("bin"))));
    }

    void locatePrefersResourcesThenExecutableFallback()
    {
        QVERIFY(!locateMokuMcp(paths()));

        // A fallback that is not executable counts as absent.
        const QString fallback = writeScript(m_dir.filePath(QStringLiteral("bin")),
                                             QStringLiteral("moku-mcp"), "exit 0", false);
        QVERIFY(!locateMokuMcp(paths()));
        const ToolResult notFound = runMokuMcp({QStringLiteral("status")}, {}, paths());
        QVERIFY(!notFound.ok());
        QCOMPARE(notFound.error(), (ToolError{QStringLiteral("MokuMcpEnv"), 1,
                                              "moku-mcp not found (" + resourcesDir() + " or " +
                                                  m_dir.filePath(QStringLiteral("bin")) + ")"}));

        QFile(fallback).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
        QCOMPARE(locateMokuMcp(paths()), fallback);

        // The resource copy wins, executable or not.
        const QString bundled = toolInResources("exit 0", false);
        QCOMPARE(locateMokuMcp(paths()), bundled);

        // A folder of that name is not a tool.
        QFile::remove(bundled);
        QVERIFY(QDir().mkpath(bundled));
        QCOMPARE(locateMokuMcp(paths()), fallback);
    }

    void nonExecutableResourceFailsAtLaunch()
    {
        writeScript(m_dir.filePath(QStringLiteral("bin")), QStringLiteral("moku-mcp"),
                    "echo fallback");
        toolInResources("echo bundled", false);
        const ToolResult result = runMokuMcp({QStringLiteral("status")}, {}, paths());
        QVERIFY(!result.ok());
        QCOMPARE(result.error().domain, QStringLiteral("POSIX"));
        QCOMPARE(result.error().code, qint64(EACCES));
        QCOMPARE(result.error().description, QStringLiteral("Permission denied"));
    }

    // A tool that someone else can change, or put another in place of, is
    // not run, and the line says why: through a symbolic link the file it
    // leads to counts, and so does every folder on the way.
    void writableByOthersIsNotRun_data()
    {
        QTest::addColumn<int>("extra"); // permissions besides the owner's rwx
        QTest::addColumn<bool>("viaLink");
        QTest::addColumn<int>("folderMode");  // of the folder holding the file that runs; 0: 0700
        QTest::addColumn<QString>("refused"); // "file", "folder" or empty: it runs
        const int groupWrite = (QFile::WriteGroup | QFile::ReadGroup).toInt();
        const int othersWrite = QFile::Permissions(QFile::WriteOther).toInt();
        const int othersRun =
            (QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther).toInt();
        QTest::newRow("group-writable") << groupWrite << false << 0 << "file";
        QTest::newRow("world-writable") << othersWrite << false << 0 << "file";
        QTest::newRow("link to a world-writable file") << othersWrite << true << 0 << "file";
        QTest::newRow("readable and runnable by all") << othersRun << true << 0 << "";
        QTest::newRow("in a world-writable folder") << 0 << false << 0777 << "folder";
        QTest::newRow("link to a file in a group-writable folder") << 0 << true << 0775 << "folder";
        QTest::newRow("in a world-writable folder with the sticky bit, as /tmp")
            << 0 << false << 01777 << "";
    }
    void writableByOthersIsNotRun()
    {
        QFETCH(int, extra);
        QFETCH(bool, viaLink);
        QFETCH(int, folderMode);
        QFETCH(QString, refused);
        const QString ran = m_dir.filePath(QStringLiteral("ran"));
        const QString real =
            writeScript(m_dir.filePath(QStringLiteral("bin")), QStringLiteral("real-tool"),
                        QStringLiteral("touch '%1'; echo ran").arg(ran));
        QVERIFY(QFile::setPermissions(real, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::Permissions::fromInt(extra)));
        const QString tool = QDir(resourcesDir()).filePath(QStringLiteral("moku-mcp"));
        if (viaLink)
            QVERIFY(QFile::link(real, tool));
        else
            QVERIFY(QFile::rename(real, tool));
        const QString target = QFileInfo(viaLink ? real : tool).absoluteFilePath();
        const QString folder = QFileInfo(target).path();
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), folderMode ? folderMode : 0700), 0);

        const ToolResult result = runMokuMcp({QStringLiteral("status")}, {}, paths());
        QCOMPARE(QFile::exists(ran), refused.isEmpty());
        if (refused.isEmpty()) {
            QVERIFY2(result.ok(), qPrintable(result.error().description));
        } else {
            QVERIFY(!result.ok());
            QCOMPARE(result.error().description,
                     QStringLiteral("moku-mcp not run: bad permissions on %1 (writable by group "
                                    "or others)")
                         .arg(refused == u"file" ? target : folder));
        }
    }

    // When the system gives no thread for a tool job (here: this user may
    // have no more processes), each run fails with the system's reason
    // instead of never ending, and runs work again once threads can be had.
    // A child process of this test, as "nobody" when the test runs as root
    // (the limit does not hold for root), does the runs and reports them.
    void runsWithoutThreadsFailAndAreNotLost()
    {
        const QString tool = toolInResources(QStringLiteral("echo ran"));
        // "nobody" must reach and run the tool; no one else may change it.
        QVERIFY(QFile::setPermissions(tool, QFile::Permissions(0x7755)));
        QVERIFY(QFile::setPermissions(m_dir.path(), QFile::Permissions(0x7755)));
        QVERIFY(QFile::setPermissions(resourcesDir(), QFile::Permissions(0x7755)));

        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({QStringLiteral("--runs-without-threads"), resourcesDir()});
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start();
        QVERIFY(child.waitForFinished(60000));
        const QString report = QString::fromUtf8(child.readAllStandardOutput());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 qPrintable(report));
        QStringList expected;
        for (int i = 0; i < kRunsWithoutThreads; ++i)
            expected << QStringLiteral("failed POSIX %1 %2")
                            .arg(EAGAIN)
                            .arg(QString::fromLocal8Bit(strerror(EAGAIN)));
        expected << QStringLiteral("after the limit: ran");
        QCOMPARE(report.split(u'\n', Qt::SkipEmptyParts), expected);
    }

    void outcomes_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("code");
        QTest::addColumn<QString>("text"); // output on success, description on failure

        QTest::newRow("output kept untrimmed")
            << "printf 'Paired\\n  two  \\n\\n'" << true << 0ll << "Paired\n  two  \n\n";
        QTest::newRow("empty output is success") << "exit 0" << true << 0ll << "";
        QTest::newRow("stderr merged in write order")
            << "echo out1; echo err1 >&2; echo out2; echo err2 >&2" << true << 0ll
            << "out1\nerr1\nout2\nerr2\n";
        QTest::newRow("non-zero without output") << "exit 2" << false << 2ll << "exit 2";
        QTest::newRow("non-zero with output, newline kept")
            << "echo 'pairing expired' >&2; exit 2" << false << 2ll << "pairing expired\n";
        QTest::newRow("several lines used whole")
            << "echo one; echo two >&2; exit 5" << false << 5ll << "one\ntwo\n";
        QTest::newRow("not UTF-8 on success reads empty")
            << "printf 'ok \\377\\376'" << true << 0ll << "";
        QTest::newRow("not UTF-8 on failure gives exit text")
            << "printf '\\303('; exit 3" << false << 3ll << "exit 3";
        QTest::newRow("sequence cut off at the end reads empty")
            << "printf 'ok \\342\\234'" << true << 0ll << "";
        QTest::newRow("UTF-8 text and byte-order mark kept")
            << "printf '\\357\\273\\277Paired \\342\\234\\223'" << true << 0ll
            << QString(QChar(0xFEFF)) + QStringLiteral("Paired ") + QChar(0x2713);
        QTest::newRow("exit status 255") << "exit 255" << false << 255ll << "exit 255";
        QTest::newRow("killed by a signal") << "kill -9 $$" << false << 137ll
                                            << "moku-mcp stopped unexpectedly (signal 9, SIGKILL)";
        QTest::newRow("crash after output keeps output")
            << "echo 'activating'; kill -SEGV $$" << false << 139ll
            << "activating\nmoku-mcp stopped unexpectedly (signal 11, SIGSEGV)";
    }

    void outcomes()
    {
        QFETCH(QString, body);
        QFETCH(bool, ok);
        QFETCH(qint64, code);
        QFETCH(QString, text);
        toolInResources(body);
        const ToolResult result = runMokuMcp({QStringLiteral("status")}, {}, paths());
        QCOMPARE(result.ok(), ok);
        if (ok) {
            QCOMPARE(result.output(), text);
        } else {
            QCOMPARE(result.error().domain, QStringLiteral("MokuMcpEnv"));
            QCOMPARE(result.error().code, code);
            QCOMPARE(result.error().description, text);
        }
    }

    void argumentsAndEnvironment()
    {
        toolInResources(R"(for a in "$@"; do printf '[%s]' "$a"; done
printf '\ndev=%s txn=%s keep=%s\n' "$MOKU_DEVICE_ID" "$MOKU_TRANSACTION_ID" "$VYRE_TEST_INHERITED")");
        qputenv("MOKU_DEVICE_ID", "inherited-device");
        qputenv("VYRE_TEST_INHERITED", "still here");
        const MokuCommand cmd =
            MokuCommand::activate(QStringLiteral("tok en&x=1"), QStringLiteral("dev 1"), QString());
        const ToolResult result = cmd.run(paths());
        qunsetenv("MOKU_DEVICE_ID");
        qunsetenv("VYRE_TEST_INHERITED");
        QVERIFY2(result.ok(), qPrintable(result.error().description));
        QCOMPARE(result.output(),
                 QStringLiteral("[activate][tok en&x=1]\ndev=dev 1 txn= keep=still here\n"));
    }

    void capturesMoreThanAPipeHolds()
    {
        // 8 MiB on stdout and a marker on stderr at the end: nothing blocks or is lost.
        toolInResources("head -c 8388608 /dev/zero | tr '\\0' 'x'; echo END >&2");
        const ToolResult result = runMokuMcp({}, {}, paths());
        QVERIFY(result.ok());
        QCOMPARE(result.output().size(), 8388608 + 4);
        QVERIFY(result.output().endsWith(QStringLiteral("xEND\n")));
    }

    // A run's output is capped (16 MiB): a tool that prints past it, with or
    // without end, with or without a newline, is ended and the line says so;
    // the cap itself still fits.
    void outputPastTheLimitEndsTheRun_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("ok");
        const QString pid = QStringLiteral("echo $$ > \"$(dirname \"$0\")/pid\"\n");
        QTest::newRow("without end, no newline")
            << pid + QStringLiteral("exec tr '\\0' x < /dev/zero") << false;
        QTest::newRow("without end, in lines") << pid + QStringLiteral("exec yes") << false;
        QTest::newRow("one byte past the limit, then exit 0")
            << pid + QStringLiteral("head -c 16777217 /dev/zero | tr '\\0' x; exit 0") << false;
        QTest::newRow("exactly the limit")
            << pid + QStringLiteral("head -c 16777216 /dev/zero | tr '\\0' x; exit 0") << true;
    }
    void outputPastTheLimitEndsTheRun()
    {
        QFETCH(QString, body);
        QFETCH(bool, ok);
        toolInResources(body);
        const ToolPaths tools = paths();
        QFuture<ToolResult> run = runToolInBackground(
            [tools] { return runMokuMcp({QStringLiteral("status")}, {}, tools); });
        auto endTool = qScopeGuard([&] {
            QFile f(m_dir.filePath(QStringLiteral("res/pid")));
            if (f.open(QIODevice::ReadOnly))
                ::kill(QString::fromUtf8(f.readAll()).trimmed().toInt(), SIGKILL);
        });
        QTRY_VERIFY_WITH_TIMEOUT(run.isFinished(), 60000);
        const ToolResult result = run.result();
        QCOMPARE(result.ok(), ok);
        if (ok) {
            QCOMPARE(result.outputUtf8().size(), 16 * 1024 * 1024);
        } else {
            QCOMPARE(result.error().domain, QStringLiteral("MokuMcpEnv"));
            QCOMPARE(result.error().description,
                     QStringLiteral("moku-mcp stopped: output over 16 MiB"));
        }
    }

    // Each command keeps its own deadline (ToolLimits); past it the run is
    // ended with all it started, and the line keeps what the tool said.
    void commandsKeepTheirDeadlines_data()
    {
        QTest::addColumn<MokuCommand>("command");
        QTest::addColumn<QString>("after");
        QTest::newRow("activate") << MokuCommand::activate(QStringLiteral("t"), QStringLiteral("d"),
                                                           QStringLiteral("x"))
                                  << "300 ms";
        QTest::newRow("register") << MokuCommand::registerTarget(QStringLiteral("codex"))
                                  << "400 ms";
        QTest::newRow("status") << MokuCommand::status() << "500 ms";
        QTest::newRow("runner-status") << MokuCommand::runnerStatus() << "500 ms";
        QTest::newRow("configure-watch")
            << MokuCommand::configureWatch(m_dir.filePath(QStringLiteral("watched"))) << "1 s";
    }
    void commandsKeepTheirDeadlines()
    {
        QFETCH(MokuCommand, command);
        QFETCH(QString, after);
        const QString pids = m_dir.filePath(QStringLiteral("pids"));
        toolInResources(QStringLiteral("echo $$ >> '%1'\nsetsid sleep 600 & echo $! >> '%1'\n"
                                       "printf 'waiting for the phone'\nexec sleep 600")
                            .arg(pids));
        ToolPaths tools = paths();
        tools.limits.pairing = std::chrono::milliseconds(300);
        tools.limits.registration = std::chrono::milliseconds(400);
        tools.limits.probe = std::chrono::milliseconds(500);
        tools.limits.watchSetup = std::chrono::milliseconds(1000);
        const ToolResult result = command.run(tools);
        QVERIFY(!result.ok());
        QCOMPARE(result.error().cutOff, ToolCutOff::Deadline);
        QCOMPARE(result.error().code, qint64(128 + SIGTERM));
        QCOMPARE(result.error().description,
                 QStringLiteral("waiting for the phone\nmoku-mcp stopped: no result after ") +
                     after);
        QFile f(pids);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QList<QByteArray> started = f.readAll().split('\n');
        QCOMPARE(started.size(), 3); // the tool, the process it left in a session of its own
        for (const QByteArray &pid : started.mid(0, 2))
            QVERIFY2(::kill(pid.toInt(), 0) != 0, pid.constData());
    }

    // Taking the output over decodes it slice by slice from the end; every
    // character survives, also those whose bytes straddle a slice boundary.
    void takenOutputKeepsEveryCharacter()
    {
        toolInResources("yes 'é✓😀ab' | head -n 300000");
        ToolResult result = runMokuMcp({}, {}, paths());
        QVERIFY(result.ok());
        const QString expected = QStringLiteral("é✓😀ab\n").repeated(300000);
        QVERIFY(result.output() == expected); // QCOMPARE would print megabytes
        const QString taken = std::move(result).takeOutput(u"Paired ✓\n");
        QCOMPARE(taken.size(), expected.size() + 9);
        QVERIFY(taken == QStringLiteral("Paired ✓\n") + expected);
    }

    // A tool that exits while something it started still holds its output
    // (a helper daemon): the run ends with the tool, and what the tool wrote
    // before it exited is kept whole, also more than a pipe holds.
    void runEndsWhenToolExits_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("bytes");
        QTest::newRow("a line") << QStringLiteral("echo before") << 7;
        QTest::newRow("more than a pipe holds")
            << QStringLiteral("head -c 3000000 /dev/zero | tr '\\0' x") << 3000000;
    }
    void runEndsWhenToolExits()
    {
        QFETCH(QString, before);
        QFETCH(int, bytes);
        const QString pids = m_dir.filePath(QStringLiteral("pids"));
        toolInResources(QStringLiteral("%1\nsleep 600 &\necho $! > '%2'\nprintf exited\nexit 3")
                            .arg(before, pids));
        const ToolPaths tools = paths();
        QFuture<ToolResult> run =
            runToolInBackground([tools] { return runMokuMcp({}, {}, tools); });
        auto endDaemon = qScopeGuard([&] {
            QFile f(pids);
            if (f.open(QIODevice::ReadOnly))
                ::kill(QString::fromUtf8(f.readAll()).trimmed().toInt(), SIGKILL);
        });
        QTRY_VERIFY_WITH_TIMEOUT(run.isFinished(), 20000);
        const ToolResult result = run.result();
        QVERIFY(!result.ok());
        QCOMPARE(result.error().code, qint64(3));
        QCOMPARE(result.error().description.size(), bytes + 6);
        QVERIFY(result.error().description.endsWith(QStringLiteral("exited")));
    }

    // Tool jobs over the limit wait in the order they were started; each
    // runs once, and no more than the limit run at once.
    void toolRunsOverTheLimitWaitTheirTurn()
    {
        const QString log = m_dir.filePath(QStringLiteral("started"));
        const QString gates = m_dir.filePath(QStringLiteral("gates"));
        QVERIFY(QDir().mkpath(gates));
        // Each run logs its number, then waits until its own gate file exists.
        toolInResources(QStringLiteral("echo \"$1\" >> '%1'\n"
                                       "while [ ! -e '%2'/\"$1\" ]; do sleep 0.05; done")
                            .arg(log, gates));
        auto started = [&] {
            QFile f(log);
            return f.open(QIODevice::ReadOnly)
                       ? QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts)
                       : QStringList();
        };
        auto open = [&](int i) {
            QFile gate(gates + u'/' + QString::number(i));
            QVERIFY(gate.open(QIODevice::WriteOnly));
        };

        const int count = kToolRunsAtOnce + 5;
        const ToolPaths tools = paths();
        QList<QFuture<ToolResult>> runs;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < count; ++i)
            runs << runToolInBackground(
                [tools, i] { return runMokuMcp({QString::number(i)}, {}, tools); });
        QTRY_COMPARE_WITH_TIMEOUT(started().size(), kToolRunsAtOnce, 20000);
        // The others wait for a thread: none of their jobs has begun.
        for (int i = kToolRunsAtOnce; i < count; ++i)
            QVERIFY2(!runs[i].isStarted(), qPrintable(QStringLiteral("run %1 began").arg(i)));
        // One let through would have started with the first ones; give it as long again.
        QTest::qWait(int(clock.elapsed()));
        QCOMPARE(started().size(), kToolRunsAtOnce);

        // The first ones started together, in any order; then one at a time.
        QStringList first = started();
        first.sort();
        QStringList expected;
        for (int i = 0; i < kToolRunsAtOnce; ++i)
            expected << QString::number(i);
        expected.sort();
        QCOMPARE(first, expected);
        for (int i = 0; i < count; ++i) {
            open(i);
            QTRY_VERIFY_WITH_TIMEOUT(runs[i].isFinished(), 20000);
            QVERIFY2(runs[i].result().ok(), qPrintable(runs[i].result().error().description));
            const int next = i + kToolRunsAtOnce;
            if (next < count) {
                QTRY_COMPARE_WITH_TIMEOUT(started().size(), next + 1, 20000);
                QCOMPARE(started().constLast(), QString::number(next));
            }
        }
        QCOMPARE(started().size(), count);
    }

    // Several hung runs must not keep a new run from starting and finishing.
    void hungRunsDoNotStarveNewRuns()
    {
        const QString pids = m_dir.filePath(QStringLiteral("pids"));
        const QString hung =
            writeScript(m_dir.path(), QStringLiteral("hang"),
                        QStringLiteral("echo $$ >> '%1'; exec sleep 600").arg(pids));
        const ToolPaths hungPaths{QString(), hung};
        toolInResources("echo quick");

        QList<QFuture<ToolResult>> hangs;
        const int hungCount = QThread::idealThreadCount() * 3 + 2;
        for (int i = 0; i < hungCount; ++i)
            hangs << runInBackground([hungPaths] { return runMokuMcp({}, {}, hungPaths); });
        auto readPids = [&] {
            QFile f(pids);
            return f.open(QIODevice::ReadOnly)
                       ? QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts)
                       : QStringList();
        };
        QTRY_COMPARE_WITH_TIMEOUT(readPids().size(), hungCount, 10000);

        const ToolPaths quickPaths = paths();
        QFuture<ToolResult> quick =
            runInBackground([quickPaths] { return runMokuMcp({}, {}, quickPaths); });
        QTRY_VERIFY_WITH_TIMEOUT(quick.isFinished(), 5000);
        QCOMPARE(quick.result().output(), QStringLiteral("quick\n"));
        for (const auto &h : hangs)
            QVERIFY(!h.isFinished());

        for (const QString &pid : readPids())
            ::kill(pid.toInt(), SIGTERM);
        for (auto &h : hangs) {
            QTRY_VERIFY_WITH_TIMEOUT(h.isFinished(), 5000);
            QCOMPARE(h.result().error().code, qint64(128 + SIGTERM));
        }
    }

    // The application ends at once on quit, even while tool runs hang.
    void quitDoesNotWaitForHungRuns()
    {
        const QString pids = m_dir.filePath(QStringLiteral("pids"));
        const QString hung =
            writeScript(m_dir.path(), QStringLiteral("hang"),
                        QStringLiteral("echo $$ >> '%1'; exec sleep 600").arg(pids));
        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({QStringLiteral("--quit-while-hung"), hung});
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start();
        QVERIFY(child.waitForStarted());
        const bool ended = child.waitForFinished(20000);
        QFile f(pids);
        if (f.open(QIODevice::ReadOnly)) {
            for (const auto &pid : QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts))
                ::kill(pid.toInt(), SIGTERM);
        }
        QVERIFY2(ended, "the application did not end while tool runs hung");
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }
};

// Child mode for quitDoesNotWaitForHungRuns: an application with hung tool
// runs that quits from its event loop and returns from main normally.
static int quitWhileHung(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const ToolPaths hung{QString(), QString::fromLocal8Bit(argv[2])};
    for (int i = 0; i < 4; ++i)
        runInBackground([hung] { return runMokuMcp({}, {}, hung); });
    QTimer::singleShot(500, &app, &QCoreApplication::quit);
    return app.exec();
}

// Child mode for runsWithoutThreadsFailAndAreNotLost: tool runs started while
// this user may not have one more process or thread, then one after the limit
// is lifted. Prints one line per run: its output, or its failure.
static int runsWithoutThreads(int argc, char **argv)
{
    if (geteuid() == 0) {
        const uid_t nobody = 65534;
        if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
            setresuid(nobody, nobody, nobody) != 0) {
            perror("dropping to nobody");
            return 2;
        }
    }
    QCoreApplication app(argc, argv);
    const ToolPaths tools{QString::fromLocal8Bit(argv[2]), QString()};
    auto wait = [](const QList<QFuture<ToolResult>> &runs) {
        QElapsedTimer waited;
        waited.start();
        auto finished = [&] {
            return std::all_of(runs.begin(), runs.end(),
                               [](auto &run) { return run.isFinished(); });
        };
        while (!finished() && !waited.hasExpired(15000))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    };
    auto line = [](const QFuture<ToolResult> &run) {
        if (!run.isFinished())
            return QStringLiteral("unfinished");
        const ToolResult result = run.result();
        if (result.ok())
            return result.output().trimmed();
        return QStringLiteral("failed %1 %2 %3")
            .arg(result.error().domain)
            .arg(result.error().code)
            .arg(result.error().description);
    };

    // Every process and thread of this user counts; with the limit at what
    // there is now, no new one can start.
    int tasks = 0;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (pid.toInt() <= 0 || !status.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = status.readAll().split('\n');
        bool mine = false;
        for (const QByteArray &l : lines) {
            if (l.startsWith("Uid:"))
                mine = l.mid(4).simplified().split(' ').value(0).toUInt() == getuid();
            else if (mine && l.startsWith("Threads:"))
                tasks += l.mid(8).trimmed().toInt();
        }
    }
    rlimit old = {};
    if (getrlimit(RLIMIT_NPROC, &old) != 0 || tasks == 0 || rlim_t(tasks) > old.rlim_max)
        return 3;
    rlimit limited = old;
    limited.rlim_cur = rlim_t(tasks);
    if (setrlimit(RLIMIT_NPROC, &limited) != 0)
        return 4;

    QList<QFuture<ToolResult>> runs;
    for (int i = 0; i < kRunsWithoutThreads; ++i)
        runs << runToolInBackground([tools] { return runMokuMcp({}, {}, tools); });
    wait(runs);
    for (const auto &run : runs)
        printf("%s\n", qPrintable(line(run)));

    if (setrlimit(RLIMIT_NPROC, &old) != 0)
        return 5;
    QFuture<ToolResult> after = runToolInBackground([tools] { return runMokuMcp({}, {}, tools); });
    wait({after});
    printf("after the limit: %s\n", qPrintable(line(after)));
    fflush(stdout);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--quit-while-hung") == 0)
        return quitWhileHung(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--runs-without-threads") == 0)
        return runsWithoutThreads(argc, argv);
    QCoreApplication app(argc, argv);
    TestToolRunner test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_toolrunner.moc"
