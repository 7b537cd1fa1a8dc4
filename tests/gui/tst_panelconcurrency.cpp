// The panel and the real models together: opening and closing the panel
// starts no work, and a task started from it runs on while it opens and
// closes.

#include "app/ModelBinding.h"
#include "app/PanelWindow.h"
#include "common/FakeFolderChooser.h"
#include "common/FakeLoginItems.h"
#include "common/Fixtures.h"
#include "pairing/PairingService.h"
#include "panel/RunnerMenuView.h"
#include "platform/UrlOpener.h"
#include "platform/qt/QSettingsStore.h"
#include "runner/RunnerAgent.h"
#include "updates/UpdateChecker.h"

#include <QAbstractButton>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

namespace {

class NoUrlOpener : public UrlOpener
{
public:
    void openUrl(const QUrl &) override {}
};

} // namespace

class TestPanelConcurrency : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void openingAndClosingStartsNoWorkWhileATaskRunsOn()
    {
        QTemporaryDir tmp;
        const QString toolDir = tmp.filePath(QStringLiteral("tool"));
        QVERIFY(QDir().mkpath(toolDir));
        QVERIFY(QDir().mkpath(tmp.filePath(QStringLiteral("home"))));
        fixtures::writeRecordingTool(
            toolDir,
            QStringLiteral(
                "echo '{\"usable_key_count\":1,\"providers\":[{\"capsule_present\":true}]}'"));
        const ToolPaths tools{toolDir, tmp.filePath(QStringLiteral("none/moku-mcp"))};
        QSettingsStore settings(tmp.filePath(QStringLiteral("settings.ini")));
        FakeLoginItems loginItems;
        FakeFolderChooser chooser;
        NoUrlOpener opener;
        PairingService pairing(settings, tools);
        RunnerAgent runner(settings, loginItems, chooser, tools, tmp.filePath("home"));
        UpdateChecker updates(opener);
        binding::ModelPanelActions actions(pairing, runner, updates, [] {});
        auto *view = new RunnerMenuView(actions);
        binding::bindPanel(*view, pairing, runner, updates, [] { return false; });
        PanelWindow window(view, PanelWindow::Mode::Window);

        // "Start runner" from the open panel: register, refresh, a pause, refresh.
        window.openAt(QRect());
        QTest::mouseClick(view->buttonFor(PanelActionKind::StartRunner), Qt::LeftButton);
        QTRY_VERIFY(loginItems.log->contains(QStringLiteral("register-done")));
        QVERIFY(runner.jobsInFlight() >= 1);

        // Open and close the panel while the task waits out its pause: the
        // number of jobs may only fall (the start's first probe ending).
        const QStringList logBefore = *loginItems.log;
        int jobs = runner.jobsInFlight();
        bool rose = false;
        const auto watch = connect(&runner, &RunnerAgent::jobsInFlightChanged, this, [&] {
            rose = rose || runner.jobsInFlight() > jobs;
            jobs = runner.jobsInFlight();
        });
        for (int i = 0; i < 5; ++i) {
            window.close();
            QTest::qWait(20);
            window.openAt(QRect());
            QTest::qWait(20);
        }
        window.close();
        disconnect(watch);
        QVERIFY(!rose);
        QVERIFY(runner.jobsInFlight() >= 1); // the start still runs
        QCOMPARE(pairing.jobsInFlight(), 0);
        QCOMPARE(updates.jobsInFlight(), 0);
        QCOMPARE(*loginItems.log, logBefore); // nothing asked of the service

        // The task runs to its end with the panel closed.
        QTRY_COMPARE_WITH_TIMEOUT(runner.jobsInFlight(), 0, 10000);
        QCOMPARE(runner.statusText(), QStringLiteral("Runner: on (registered)"));
        QCOMPARE(runner.keyStatus(), QStringLiteral("Key: 1 usable"));
        // The only tool runs are the start's two key-status probes.
        QCOMPARE(fixtures::recordedRuns(toolDir).size(), 2);
        QCOMPARE(loginItems.log->count(QStringLiteral("register")), 1);
    }
};

QTEST_MAIN(TestPanelConcurrency)
#include "tst_panelconcurrency.moc"
