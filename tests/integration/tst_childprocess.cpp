// How child runs end, with real processes: whatever a run started ends with
// it, also what went to a session or process group of its own, and nothing
// else is touched. The test process takes in orphans as the application does
// (processSetup::adoptOrphans).

#include "common/Fixtures.h"
#include "core/BackgroundJobs.h"
#include "platform/ChildProcess.h"
#include "platform/ProcessSetup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <unistd.h>

using fixtures::writeScript;

namespace {

/// The ids written one per line into `path` so far.
QList<pid_t> readPids(const QString &path)
{
    QList<pid_t> pids;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (const int pid = line.trimmed().toInt(); pid > 0)
                pids << pid_t(pid);
        }
    }
    return pids;
}

/// "running" while `pid` is a process whose command line holds `marker`,
/// "zombie of ours" while it is an unreaped child of this process, else "".
QString stateOf(pid_t pid, const QString &marker)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 1 && fields[0] == "Z")
        return fields[1].toInt() == getpid() ? QStringLiteral("zombie of ours") : QString();
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(marker.toUtf8())
               ? QStringLiteral("running")
               : QString();
}

/// The recorded processes not yet ended and reaped, with their states.
QStringList leftOf(const QList<pid_t> &pids, const QString &marker)
{
    QStringList left;
    for (pid_t pid : pids) {
        if (const QString state = stateOf(pid, marker); !state.isEmpty())
            left << QStringLiteral("%1 %2").arg(pid).arg(state);
    }
    return left;
}

void killAll(const QList<pid_t> &pids)
{
    for (pid_t pid : pids)
        ::kill(pid, SIGKILL);
}

} // namespace

class TestChildProcess : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.filePath(name); }
    /// A `sleep` whose command line names this test's folder.
    QString linger() const { return path(QStringLiteral("linger")); }

private Q_SLOTS:
    void initTestCase()
    {
        processSetup::adoptOrphans();
        QVERIFY(QFile::link(QStringLiteral("/bin/sleep"), linger()));
    }

    void init() { QFile::remove(path(QStringLiteral("pids"))); }

    // A run ends with all it started: when it passes its deadline, when it
    // is stopped, when its output passes the limit, and when the tool exits
    // at once leaving something behind. What it left may be in its group,
    // in a session of its own (setsid), in a group of its own (a shell with
    // job control), orphaned on the way, or deaf to SIGTERM; each is ended,
    // and none is left as a zombie of this process.
    void runEndsWithAllItStarted_data()
    {
        QTest::addColumn<QString>("leave"); // shell that starts something and records its id
        QTest::addColumn<QString>("end");   // how the run ends

        const QString inGroup = QStringLiteral("'%L' 600 & echo $! >> '%P'");
        const QString inSession = QStringLiteral("setsid '%L' 600 & echo $! >> '%P'");
        const QString inOwnGroupOrphaned =
            QStringLiteral("bash -c 'set -m; \"$0\" 600 & echo $! >> \"$1\"' '%L' '%P'");
        const QString deafInSession = QStringLiteral(
            "setsid sh -c 'trap \"\" TERM; echo $$ >> \"$1\"; while :; do \"$0\" 1; done' "
            "'%L' '%P' &");
        for (const char *end : {"deadline", "stop", "output limit", "exits"}) {
            QTest::addRow("%s, left in its group", end) << inGroup << end;
            QTest::addRow("%s, left in a session of its own", end) << inSession << end;
            QTest::addRow("%s, left in a group of its own, orphaned", end)
                << inOwnGroupOrphaned << end;
        }
        QTest::newRow("deadline, left deaf to SIGTERM in a session of its own")
            << deafInSession << "deadline";
        QTest::newRow("exits, left deaf to SIGTERM in a session of its own")
            << deafInSession << "exits";
    }
    void runEndsWithAllItStarted()
    {
        QFETCH(QString, leave);
        QFETCH(QString, end);
        const QString pids = path(QStringLiteral("pids"));
        QString body = leave;
        body.replace(QStringLiteral("%L"), linger()).replace(QStringLiteral("%P"), pids);
        body += u'\n';
        body += QStringLiteral("echo $$ >> '%1'\n").arg(pids);
        if (end == u"exits")
            body += QStringLiteral("sleep 0.2; exit 0"); // time for it to record itself
        else if (end == u"output limit")
            body += QStringLiteral("while [ ! -s '%1' ]; do sleep 0.05; done; exec yes").arg(pids);
        else
            body += QStringLiteral("exec '%1' 600").arg(linger());
        const QString tool = writeScript(m_dir.path(), QStringLiteral("tool"), body);
        auto cleanup = qScopeGuard([&] { killAll(readPids(pids)); });

        auto stop = std::make_shared<ChildStop>();
        const qsizetype limit = end == u"output limit" ? 64 * 1024 : -1;
        const std::chrono::milliseconds deadline(end == u"deadline" ? 500 : 0);
        QFuture<ChildOutcome> run = runInBackground([tool, stop, limit, deadline] {
            return runChildProcess(tool, {}, {}, stop, limit, deadline);
        });
        QTRY_VERIFY_WITH_TIMEOUT(readPids(pids).size() >= 2, 10000);
        if (end == u"stop")
            stop->request();
        QTRY_VERIFY_WITH_TIMEOUT(run.isFinished(), 20000);

        const ChildOutcome outcome = run.result();
        QCOMPARE(outcome.deadlineReached, end == u"deadline");
        QCOMPARE(outcome.stopped, end == u"stop");
        QCOMPARE(outcome.outputLimitReached, end == u"output limit");
        if (end == u"exits")
            QCOMPARE(outcome.kind, ChildOutcome::Kind::Exited);
        else
            QCOMPARE(outcome.kind, ChildOutcome::Kind::Signalled);
        // Ended and reaped by the time the run returns.
        QCOMPARE(leftOf(readPids(pids), m_dir.path()), QStringList());
    }

    // Ending a run touches nothing that is not the run's: neither another
    // child of this process nor a process handed to it that no run started
    // (a program a detached start opened, as the URL opener does). Such a
    // process is reaped once it ends.
    void endingARunLeavesOthersAlone()
    {
        QProcess child;
        child.start(linger(), {QStringLiteral("601")});
        QVERIFY(child.waitForStarted());
        qint64 orphan = 0;
        QVERIFY(QProcess::startDetached(linger(), {QStringLiteral("602")}, QString(), &orphan));
        auto cleanup = qScopeGuard([&] {
            ::kill(pid_t(orphan), SIGKILL);
            child.kill();
            child.waitForFinished();
        });
        const QString pids = path(QStringLiteral("pids"));
        const QString tool = writeScript(
            m_dir.path(), QStringLiteral("tool"),
            QStringLiteral("setsid '%1' 600 & echo $! >> '%2'\nexit 0").arg(linger(), pids));
        const ChildOutcome outcome = runChildProcess(tool, {}, {});
        QCOMPARE(outcome.kind, ChildOutcome::Kind::Exited);
        QCOMPARE(leftOf(readPids(pids), m_dir.path()), QStringList());
        QCOMPARE(stateOf(pid_t(child.processId()), m_dir.path()), QStringLiteral("running"));
        QCOMPARE(stateOf(pid_t(orphan), m_dir.path()), QStringLiteral("running"));

        // Ended, it is this process's zombie until reapOrphans() takes it.
        ::kill(pid_t(orphan), SIGTERM);
        QTRY_COMPARE(stateOf(pid_t(orphan), m_dir.path()), QStringLiteral("zombie of ours"));
        QVERIFY(reapOrphans() >= 1);
        QCOMPARE(stateOf(pid_t(orphan), m_dir.path()), QString());
        QCOMPARE(stateOf(pid_t(child.processId()), m_dir.path()), QStringLiteral("running"));
    }

    // At quit, endChildProcesses() ends every run and all the runs started,
    // and nothing else (done by a child of this test, which then exits).
    void endingAllRunsLeavesOthersAlone()
    {
        const QString pids = path(QStringLiteral("pids"));
        const QString tool = writeScript(
            m_dir.path(), QStringLiteral("tool"),
            QStringLiteral("'%1' 600 & echo $! >> '%2'\nsetsid '%1' 600 & echo $! >> '%2'\n"
                           "echo $$ >> '%2'\nwait")
                .arg(linger(), pids));
        QProcess ending;
        ending.setProgram(QCoreApplication::applicationFilePath());
        ending.setArguments({QStringLiteral("--end-children"), tool, pids, linger()});
        ending.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        ending.start();
        QVERIFY(ending.waitForFinished(60000));
        const QList<pid_t> started = readPids(pids);
        const pid_t foreign = pid_t(ending.readAllStandardOutput().trimmed().toInt());
        auto cleanup = qScopeGuard([&] {
            killAll(started);
            ::kill(foreign, SIGKILL);
        });
        QCOMPARE(ending.exitStatus(), QProcess::NormalExit);
        QCOMPARE(ending.exitCode(), 0);
        QCOMPARE(started.size(), 9); // three runs of three processes
        // What the ending process had not reaped came here when it exited.
        reapOrphans();
        QCOMPARE(leftOf(started, m_dir.path()), QStringList());
        QVERIFY(foreign > 0);
        QCOMPARE(stateOf(foreign, m_dir.path()), QStringLiteral("running"));
    }
};

// Child mode for endingAllRunsLeavesOthersAlone: a process handed to this one
// that no run started, three runs of `tool` that never end, then
// endChildProcesses(); prints the other process's id.
static int endChildren(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    processSetup::adoptOrphans();
    qint64 foreign = 0;
    if (!QProcess::startDetached(QString::fromLocal8Bit(argv[4]), {QStringLiteral("603")},
                                 QString(), &foreign))
        return 2;
    const QString tool = QString::fromLocal8Bit(argv[2]);
    for (int i = 0; i < 3; ++i)
        runInBackground([tool] { return runChildProcess(tool, {}, {}); });
    const QString pids = QString::fromLocal8Bit(argv[3]);
    for (int waited = 0; readPids(pids).size() < 9; waited += 50) {
        if (waited > 20000)
            return 3;
        QThread::msleep(50);
    }
    endChildProcesses(kChildEndGrace);
    std::printf("%lld\n", foreign);
    std::fflush(stdout);
    ::_exit(0); // as the application ends
}

int main(int argc, char **argv)
{
    if (argc == 5 && qstrcmp(argv[1], "--end-children") == 0)
        return endChildren(argc, argv);
    QCoreApplication app(argc, argv);
    TestChildProcess test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_childprocess.moc"
