// The glue between models and panel, against stand-in models with the
// models' published interface: snapshot, actions (and their order), redraws
// on every change, and waiting for jobs.

#include "app/BusyWaiter.h"
#include "app/ModelBinding.h"
#include "common/PanelFixtures.h"
#include "panel/PanelText.h"
#include "panel/RunnerMenuView.h"
#include "panel/TargetsMenuButton.h"
#include "panel/WrappingLabel.h"

#include <QAbstractButton>
#include <QCoroTimer>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>

using namespace std::chrono_literals;

// Checks the binding templates against three hand-written models that write their calls into one
// shared log. The action tests dispatch panel actions through ModelPanelActions and compare the
// log at the moment the call returns with the log once the jobs have ended. The snapshot and panel
// tests go the other way: they change a model and look at the PanelState or the visible widgets.
// The last two tests let a BusyWaiter watch the job counts. Models and actions are built anew
// before each test or data row and deleted only when their job counts add up to zero.
Q_DECLARE_METATYPE(PanelActionKind)

namespace {

QStringList g_log;

/// Counts a job in flight around a short pause, like the models' coroutines.
template <class Model> QCoro::Task<> pausedJob(Model *model, QString name)
{
    // A QCoro task starts running at the call, so this entry and the raised count are there before
    // the caller gets control back. The name is taken by value because the coroutine still needs
    // it after the pause, when the caller's string may be gone.
    g_log << name + QStringLiteral(":begin");
    model->setJobs(model->jobsInFlight() + 1);
    co_await QCoro::sleepFor(30ms);
    // Logged before the count falls: whoever reacts to a count of zero then finds the end entry
    // already in the log, which statusWaitsForAllJobs relies on.
    g_log << name + QStringLiteral(":end");
    // Reads the count afresh instead of restoring a value kept from before the pause. With two
    // overlapping jobs it goes 0, 1, 2, 1, 0; a restored value would wipe out the other job's
    // share.
    model->setJobs(model->jobsInFlight() - 1);
}

} // namespace

// The binding code takes the model types as template parameters, so this class needs no base
// shared with the real model, only getters and signals of the expected names. Renaming one of
// those breaks the build of the tests.
class FakePairing : public QObject
{
    Q_OBJECT

public:
    QString m_status = QStringLiteral("Not paired.");
    // No value means no error; a present but empty string is a different state, and the snapshot
    // has to keep the two apart.
    std::optional<QString> m_lastError;
    bool m_working = false;
    QSet<QString> m_selected{QStringLiteral("claude-desktop")};
    int m_jobs = 0;
    int m_waiting = 0;

    QString status() const { return m_status; }
    int waitingLinks() const { return m_waiting; }
    // Like the other setters, stores first and emits second, so that a slot reading the getter
    // during the signal sees the new value. It emits even when the value is unchanged.
    void setWaiting(int n)
    {
        m_waiting = n;
        Q_EMIT waitingLinksChanged();
    }
    std::optional<QString> lastError() const { return m_lastError; }
    bool isWorking() const { return m_working; }
    QSet<QString> selectedTargets() const { return m_selected; }
    int jobsInFlight() const { return m_jobs; }
    void setJobs(int n)
    {
        m_jobs = n;
        Q_EMIT jobsInFlightChanged();
    }

    void setStatus(const QString &s)
    {
        m_status = s;
        Q_EMIT statusChanged();
    }
    void setLastError(std::optional<QString> e)
    {
        m_lastError = std::move(e);
        Q_EMIT lastErrorChanged();
    }
    void setWorking(bool w)
    {
        m_working = w;
        Q_EMIT isWorkingChanged();
    }

    void setTargetSelected(const QString &id, bool selected)
    {
        // Turning codex on logs "setTargetSelected:codex:on". The entry is written before the
        // signal, so it precedes whatever the listeners log.
        g_log << QStringLiteral("setTargetSelected:%1:%2").arg(id, selected ? "on" : "off");
        if (selected)
            m_selected.insert(id);
        else
            m_selected.remove(id);
        Q_EMIT selectedTargetsChanged();
    }
    void registerSelected() { g_log << QStringLiteral("registerSelected"); }
    QCoro::Task<> refreshStatus() { return pausedJob(this, QStringLiteral("refreshStatus")); }

Q_SIGNALS:
    void statusChanged();
    void lastErrorChanged();
    void isWorkingChanged();
    void selectedTargetsChanged();
    void jobsInFlightChanged();
    void waitingLinksChanged();
};

class FakeRunner : public QObject
{
    Q_OBJECT

public:
    // These texts are part of the launch state that the snapshot test compares; change them only
    // together with the fixture.
    QString m_status = QStringLiteral("Runner: off");
    QString m_key = QStringLiteral("Key: checking…");
    QString m_lane = QStringLiteral("iCloud (app default)");
    std::optional<QString> m_lastError;
    int m_jobs = 0;

    QString statusText() const { return m_status; }
    QString keyStatus() const { return m_key; }
    QString laneLabel() const { return m_lane; }
    std::optional<QString> lastError() const { return m_lastError; }
    int jobsInFlight() const { return m_jobs; }
    void setJobs(int n)
    {
        m_jobs = n;
        Q_EMIT jobsInFlightChanged();
    }

    // Logged here, unlike in FakePairing, because the order of clearing the error and starting or
    // stopping is itself under test.
    void setLastError(std::optional<QString> e)
    {
        // The value must be read before the move in the next statement; a moved-from optional
        // still counts as set, but its string can no longer be relied on.
        g_log << (e ? QStringLiteral("setLastError:") + *e : QStringLiteral("setLastError:none"));
        m_lastError = std::move(e);
        Q_EMIT lastErrorChanged();
    }
    void setLaneLabel(const QString &l)
    {
        m_lane = l;
        Q_EMIT laneLabelChanged();
    }
    void setKeyStatus(const QString &k)
    {
        m_key = k;
        Q_EMIT keyStatusChanged();
    }
    void setStatusText(const QString &s)
    {
        m_status = s;
        Q_EMIT statusTextChanged();
    }

    // Only logs and starts no job, so a panel refresh raises the counts of the other two models
    // but not this one.
    void refresh() { g_log << QStringLiteral("refresh"); }
    QCoro::Task<> start() { return pausedJob(this, QStringLiteral("start")); }
    QCoro::Task<> stop() { return pausedJob(this, QStringLiteral("stop")); }
    void useICloudLane() { g_log << QStringLiteral("useICloudLane"); }
    void chooseFolderLane() { g_log << QStringLiteral("chooseFolderLane"); }

Q_SIGNALS:
    void statusTextChanged();
    void lastErrorChanged();
    void laneLabelChanged();
    void keyStatusChanged();
    void jobsInFlightChanged();
};

class FakeUpdates : public QObject
{
    Q_OBJECT

public:
    // Nested under this name with these fields because the binding turns it into a
    // PanelState::UpdateOffer; the snapshot test checks both the build and the URL as text.
    struct Available
    {
        QString build;
        QUrl url;
    };
    QString m_status = QStringLiteral("checking…");
    std::optional<Available> m_available;
    int m_jobs = 0;

    QString statusText() const { return m_status; }
    std::optional<Available> available() const { return m_available; }
    static QString currentBuildText() { return QStringLiteral("41"); }
    int jobsInFlight() const { return m_jobs; }
    void setJobs(int n)
    {
        m_jobs = n;
        Q_EMIT jobsInFlightChanged();
    }

    // Emits two signals one after the other. A listener on the first sees the new offer with the
    // old status text, so the complete build line can be expected only after the second.
    void offer(const QString &build)
    {
        m_available = Available{build, QUrl(QStringLiteral("https://example.test/") + build)};
        Q_EMIT availableChanged();
        m_status = QStringLiteral("update available — build ") + build;
        Q_EMIT statusTextChanged();
    }

    void check()
    {
        g_log << QStringLiteral("check");
        // Publishes its result later, like the real check.
        setJobs(m_jobs + 1);
        // Passing this as the context object drops the timer if the model is destroyed first. The
        // count is read when the timer fires, so checks that overlap each take away only their own
        // job.
        QTimer::singleShot(40ms, this, [this] {
            g_log << QStringLiteral("check:end");
            setJobs(m_jobs - 1);
        });
    }
    void openDownload() { g_log << QStringLiteral("openDownload"); }

Q_SIGNALS:
    void statusTextChanged();
    void availableChanged();
    void jobsInFlightChanged();
};

class TestModelBinding : public QObject
{
    Q_OBJECT

    FakePairing *m_pairing = nullptr;
    FakeRunner *m_runner = nullptr;
    FakeUpdates *m_updates = nullptr;
    int m_quits = 0;
    // Held by pointer so that init() can build it anew on each new set of models, and cleanup()
    // can destroy it before the models it acts on.
    std::unique_ptr<binding::ModelPanelActions<FakePairing, FakeRunner, FakeUpdates>> m_actions;

private Q_SLOTS:
    // Qt Test calls this before each test function and before each row of a data-driven one, so no
    // log entry, count or selection carries over.
    void init()
    {
        g_log.clear();
        m_quits = 0;
        m_pairing = new FakePairing;
        m_runner = new FakeRunner;
        m_updates = new FakeUpdates;
        m_actions =
            std::make_unique<binding::ModelPanelActions<FakePairing, FakeRunner, FakeUpdates>>(
                *m_pairing, *m_runner, *m_updates, [this] { ++m_quits; });
    }
    // A paused job holds a plain pointer to its model and writes through it on resuming, so
    // deleting the models earlier would leave it a dangling one. Tests may therefore end with jobs
    // still running, as statusTimesOut does.
    void cleanup()
    {
        // Let every job finish before the models go.
        QTRY_COMPARE(
            m_pairing->jobsInFlight() + m_runner->jobsInFlight() + m_updates->jobsInFlight(), 0);
        m_actions.reset();
        delete m_pairing;
        delete m_runner;
        delete m_updates;
    }

    void snapshotReadsEveryValue()
    {
        const PanelState launch =
            binding::snapshotPanelState(*m_pairing, *m_runner, *m_updates, true);
        // Compares the lines built from the two states rather than the states themselves, so a
        // difference that the panel does not show would pass here; the second pass checks the
        // fields directly.
        QCOMPARE(panelContentLines(buildPanelContent(launch)),
                 panelContentLines(buildPanelContent(fixtures::launchPanelState())));

        m_pairing->setStatus(QStringLiteral("Paired"));
        // A null string inside a set optional: the snapshot must report an error that is present
        // though empty, not the absence of one.
        m_pairing->setLastError(QString());
        m_pairing->setWorking(true);
        // Written straight into the field, without a signal: a snapshot reads the getters when
        // called and must not depend on notifications.
        m_pairing->m_waiting = 2;
        m_pairing->m_selected = {QStringLiteral("cursor")};
        m_runner->m_lastError = QStringLiteral("boom");
        m_runner->setLaneLabel(QStringLiteral("Missions"));
        m_runner->setKeyStatus(QStringLiteral("Key: 1 usable"));
        m_runner->setStatusText(QStringLiteral("Runner: on"));
        m_updates->offer(QStringLiteral("42"));
        const PanelState s = binding::snapshotPanelState(*m_pairing, *m_runner, *m_updates, false);
        QCOMPARE(s.pairingStatus, QStringLiteral("Paired"));
        QCOMPARE(s.pairingLastError, std::optional<QString>(QString()));
        QVERIFY(s.pairingIsWorking);
        QCOMPARE(s.pairingWaitingLinks, 2);
        QCOMPARE(s.selectedTargets, QSet<QString>{QStringLiteral("cursor")});
        QCOMPARE(s.runnerStatusText, QStringLiteral("Runner: on"));
        QCOMPARE(s.runnerKeyStatus, QStringLiteral("Key: 1 usable"));
        QCOMPARE(s.runnerLastError, std::optional<QString>(QStringLiteral("boom")));
        QCOMPARE(s.runnerLaneLabel, QStringLiteral("Missions"));
        QCOMPARE(s.updatesStatusText, QStringLiteral("update available — build 42"));
        // The extra parentheses keep the comma between the braces from being taken as a separator
        // of macro arguments.
        QCOMPARE(s.updatesAvailable, (PanelState::UpdateOffer{"42", "https://example.test/42"}));
        QCOMPARE(s.currentBuildText, QStringLiteral("41"));
        QVERIFY(!s.brandIconAvailable);
    }

    // The column atOnce is the exact log when the action returns; eventually holds the entries
    // that follow in no fixed order. ToggleTarget and Quit are left to toggleAndQuit, since one
    // needs an id and a check state and the other leaves no log entry.
    void actionsReachTheModels_data()
    {
        QTest::addColumn<PanelActionKind>("kind");
        QTest::addColumn<QStringList>("atOnce");
        QTest::addColumn<QStringList>("eventually");
        QTest::newRow("download") << PanelActionKind::Download << QStringList{"openDownload"}
                                  << QStringList{};
        QTest::newRow("start clears the error first")
            << PanelActionKind::StartRunner << QStringList{"setLastError:none", "start:begin"}
            << QStringList{"start:end"};
        QTest::newRow("stop clears the error first")
            << PanelActionKind::Stop << QStringList{"setLastError:none", "stop:begin"}
            << QStringList{"stop:end"};
        QTest::newRow("icloud") << PanelActionKind::ICloudLane << QStringList{"useICloudLane"}
                                << QStringList{};
        QTest::newRow("folder") << PanelActionKind::FolderLane << QStringList{"chooseFolderLane"}
                                << QStringList{};
        QTest::newRow("register") << PanelActionKind::Register << QStringList{"registerSelected"}
                                  << QStringList{};
        // The refresh and check entries stand before refreshStatus:end, which shows that the later
        // steps do not wait for the first one's pause.
        QTest::newRow("refresh: three steps in order, none waiting")
            << PanelActionKind::Refresh << QStringList{"refreshStatus:begin", "refresh", "check"}
            << QStringList{"refreshStatus:end", "check:end"};
    }
    void actionsReachTheModels()
    {
        QFETCH(PanelActionKind, kind);
        QFETCH(QStringList, atOnce);
        QFETCH(QStringList, eventually);
        dispatchPanelAction(*m_actions, PanelAction{kind, {}});
        // No event loop has run since the dispatch, so no timer can have fired: the log holds only
        // what the action did before returning, in exact order.
        QCOMPARE(g_log, atOnce);
        // Detached tasks run to their end after the action has returned.
        QTRY_COMPARE(g_log.size(), atOnce.size() + eventually.size());
        // For the refresh row the first three entries were compared above and the remaining two
        // are taken here. Both lists are sorted because the order of the ends depends on timers,
        // not on the binding.
        QStringList later = g_log.mid(atOnce.size());
        later.sort();
        eventually.sort();
        QCOMPARE(later, eventually);
        QCOMPARE(m_quits, 0);
    }

    void toggleAndQuit()
    {
        dispatchPanelAction(
            *m_actions, PanelAction{PanelActionKind::ToggleTarget, QStringLiteral("codex")}, true);
        dispatchPanelAction(
            *m_actions,
            PanelAction{PanelActionKind::ToggleTarget, QStringLiteral("claude-desktop")}, false);
        QCOMPARE(g_log, (QStringList{"setTargetSelected:codex:on",
                                     "setTargetSelected:claude-desktop:off"}));
        // The selection starts as claude-desktop alone; adding codex and then removing
        // claude-desktop leaves just codex.
        QCOMPARE(m_pairing->selectedTargets(), QSet<QString>{QStringLiteral("codex")});
        dispatchPanelAction(*m_actions, PanelAction{PanelActionKind::Quit, {}});
        QCOMPARE(m_quits, 1);
    }

    // After each change the widgets are compared at once, without waiting, so the binding has to
    // redraw within the model's signal. A redraw put off to the event loop would fail here.
    void boundPanelFollowsEveryChange()
    {
        RunnerMenuView view(*m_actions);
        bool brand = true;
        binding::bindPanel(view, *m_pairing, *m_runner, *m_updates, [&brand] { return brand; });
        view.resize(320, view.contentHeight());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // A missing row, or one that is not a WrappingLabel, gives a marker text, so the
        // comparison fails with a readable message instead of following a null pointer.
        auto text = [&](PanelElementId id, int item = 0) {
            auto *l = qobject_cast<WrappingLabel *>(view.itemWidget(id, item));
            return l ? l->text() : QStringLiteral("<none>");
        };
        // Looks the widget up on each call and counts a missing one as not shown, so the checks
        // hold whether a row is absent or merely hidden.
        auto shown = [&](PanelElementId id) {
            return view.elementWidget(id) && view.elementWidget(id)->isVisible();
        };
        QCOMPARE(text(PanelElementId::PairingStatus), QStringLiteral("Not paired."));

        m_pairing->setStatus(QStringLiteral("Paired ✓"));
        QCOMPARE(text(PanelElementId::PairingStatus), QStringLiteral("Paired ✓"));
        m_pairing->setLastError(QStringLiteral("bad link"));
        QVERIFY(shown(PanelElementId::PairingError));
        m_pairing->setWorking(true);
        QVERIFY(!view.buttonFor(PanelActionKind::Register)->isEnabled());
        QVERIFY(!shown(PanelElementId::PairingWaiting));
        m_pairing->setWaiting(2);
        QCOMPARE(text(PanelElementId::PairingWaiting),
                 QStringLiteral("2 links waiting for a free moku-mcp run…"));
        m_pairing->setWaiting(0);
        QVERIFY(!shown(PanelElementId::PairingWaiting));
        m_runner->setStatusText(QStringLiteral("Runner: on"));
        QCOMPARE(text(PanelElementId::RunnerStatus), QStringLiteral("Runner: on"));
        m_runner->setKeyStatus(QStringLiteral("Key: 3 usable"));
        QCOMPARE(text(PanelElementId::KeyStatus), QStringLiteral("Key: 3 usable"));
        m_updates->offer(QStringLiteral("42"));
        QVERIFY(shown(PanelElementId::UpdateBanner));
        QCOMPARE(text(PanelElementId::BuildLine),
                 QStringLiteral("Build 41 · update available — build 42"));

        // A pressed Start runner takes the stale error line away before the start runs.
        m_runner->setLastError(QStringLiteral("old failure"));
        QVERIFY(shown(PanelElementId::RunnerError));
        // Setting the old failure was logged too; without clearing, the first entry would be that
        // one and not the effect of the click.
        g_log.clear();
        QTest::mouseClick(view.buttonFor(PanelActionKind::StartRunner), Qt::LeftButton);
        QVERIFY(!shown(PanelElementId::RunnerError));
        QCOMPARE(g_log.first(), QStringLiteral("setLastError:none"));

        // Toggling in the menu goes through the model and back into the menu.
        QAction *codex = view.targetsButton()->targetsMenu()->actions().at(2);
        // Triggering flips the check mark and runs the toggle action; the model's signal then
        // redraws the menu. The summary names two targets because claude-desktop is selected from
        // the start.
        codex->trigger();
        QVERIFY(codex->isChecked());
        QCOMPARE(view.targetsButton()->summary(), QStringLiteral("Claude Desktop, Codex"));
        QVERIFY(m_pairing->selectedTargets().contains(QStringLiteral("codex")));
    }

    void statusWaitsForAllJobs()
    {
        BusyWaiter waiter;
        binding::watchJobs(waiter, *m_pairing, *m_runner, *m_updates);
        // Set up before the waiter starts, so that a signal sent early is not missed.
        QSignalSpy done(&waiter, &BusyWaiter::finished);
        m_actions->refresh();
        m_actions->startRunner();
        // The limit is longer than the default five seconds QTRY_COMPARE waits, so a waiter that
        // ended only by running out of time would fail the test.
        waiter.start(10s);
        QTRY_COMPARE(done.size(), 1);
        // The signal's argument tells how the wait ended: false when the jobs were done, true when
        // the limit came first.
        QCOMPARE(done.at(0).at(0).toBool(), false);
        QCOMPARE(m_pairing->jobsInFlight() + m_runner->jobsInFlight() + m_updates->jobsInFlight(),
                 0);
        QVERIFY(g_log.contains(QStringLiteral("refreshStatus:end")));
        QVERIFY(g_log.contains(QStringLiteral("start:end")));
        QVERIFY(g_log.contains(QStringLiteral("check:end")));
    }

    void statusTimesOut()
    {
        BusyWaiter waiter;
        binding::watchJobs(waiter, *m_pairing, *m_runner, *m_updates);
        QSignalSpy done(&waiter, &BusyWaiter::finished);
        m_actions->refresh();
        // Far shorter than the pauses of 30 and 40 ms in the jobs just started, so the limit is
        // reached while they still run.
        waiter.start(5ms);
        QTRY_COMPARE(done.size(), 1);
        QCOMPARE(done.at(0).at(0).toBool(), true);
    }
};

QTEST_MAIN(TestModelBinding)
#include "tst_modelbinding.moc"
