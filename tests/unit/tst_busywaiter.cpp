// Waiting for busy sources to settle, with a deadline.

#include "app/BusyWaiter.h"
#include "common/EventLoop.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

/// Stands in for a model with a jobs counter.
class FakeModel : public QObject
{
    Q_OBJECT

public:
    // Tests set this directly to arrange a starting state without a signal; setJobs() is for
    // changes the waiter should hear of.
    int jobs = 0;
    void setJobs(int n)
    {
        // Stored before the signal, so a slot that runs at once reads the new count. The signal
        // goes out even when the count is unchanged.
        jobs = n;
        Q_EMIT jobsChanged();
    }

Q_SIGNALS:
    void jobsChanged();
};

class TestBusyWaiter : public QObject
{
    Q_OBJECT

    static void watch(BusyWaiter &w, FakeModel &m)
    {
        // The lambda keeps a reference to the model, so the tests declare models before the
        // waiter, which is then destroyed first.
        w.watch(&m, &FakeModel::jobsChanged, [&m] { return m.jobs > 0; });
    }

private Q_SLOTS:
    void idleFromTheStartFinishesOnTheNextTurn()
    {
        FakeModel a;
        BusyWaiter w;
        watch(w, a);
        QSignalSpy done(&w, &BusyWaiter::finished);
        // The deadline is longer than the five seconds QTRY_COMPARE waits by default, so it cannot
        // be what ends this wait.
        w.start(10s);
        QCOMPARE(done.size(), 0); // never from within start()
        QTRY_COMPARE(done.size(), 1);
        // The signal's argument tells whether the deadline passed: false here, true in
        // deadlineEndsTheWaitOnce().
        QCOMPARE(done.at(0).at(0).toBool(), false);
    }

    void waitsForEverySource()
    {
        FakeModel a, b, c;
        BusyWaiter w;
        watch(w, a);
        watch(w, b);
        watch(w, c);
        a.jobs = 1;
        b.jobs = 2;
        QSignalSpy done(&w, &BusyWaiter::finished);
        w.start(10s);
        // The check runs on the next turn: once queued work has run, it has spoken.
        QVERIFY(fixtures::runQueuedWork());
        QCOMPARE(done.size(), 0);
        a.setJobs(0);
        c.setJobs(0);
        b.setJobs(1);
        QVERIFY(fixtures::runQueuedWork());
        QCOMPARE(done.size(), 0);
        b.setJobs(0);
        QTRY_COMPARE(done.size(), 1);
        QCOMPARE(done.at(0).at(0).toBool(), false);
        QVERIFY(w.isFinished());
    }

    void followUpWorkStartedAtOnceKeepsItWaiting()
    {
        FakeModel a;
        BusyWaiter w;
        watch(w, a);
        a.jobs = 1;
        QSignalSpy done(&w, &BusyWaiter::finished);
        w.start(10s);
        a.setJobs(0); // one job ends and, in the same turn, the next begins
        a.setJobs(1);
        QVERIFY(fixtures::runQueuedWork()); // the next turn's check has seen the new job
        QCOMPARE(done.size(), 0);
        a.setJobs(0);
        QTRY_COMPARE(done.size(), 1);
    }

    void deadlineEndsTheWaitOnce()
    {
        FakeModel a;
        BusyWaiter w;
        watch(w, a);
        a.jobs = 1;
        QSignalSpy done(&w, &BusyWaiter::finished);
        w.start(50ms);
        QVERIFY(done.wait(10000));
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.at(0).at(0).toBool(), true);
        a.setJobs(0);                       // too late: no second report
        QVERIFY(fixtures::runQueuedWork()); // a check would have run on the next turn
        QCOMPARE(done.size(), 1);
    }

    void changesBeforeStartDoNotFinish()
    {
        FakeModel a;
        BusyWaiter w;
        watch(w, a);
        QSignalSpy done(&w, &BusyWaiter::finished);
        a.setJobs(0);
        QVERIFY(fixtures::runQueuedWork()); // a check would have run on the next turn
        QCOMPARE(done.size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestBusyWaiter)
#include "tst_busywaiter.moc"
