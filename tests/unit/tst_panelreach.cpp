// How the panel is reached, step by step from what the tray host says: the
// kind of window after each piece of news, what the panel must do, and how
// Escape, focus loss and the icon's click behave with the kind that results,
// whatever came before it.

#include "app/PanelReach.h"

#include <QTest>

#include <algorithm>

namespace {

using Host = PanelReach::Host;
using Step = PanelReach::Step;

// Feeds PanelReach a series of reports about the tray host and checks the answer to each and the
// kind of panel left at the end. One News holds the arguments of one hostIs() call, and steps[i]
// is the answer expected for news[i]. A single PanelReach lives through a whole row because
// answers depend on what came before: an absent host with the panel closed opens a window at the
// start, but does nothing once an icon has been there. A second table checks the static functions
// that turn a kind into behaviour.
struct News
{
    // Unknown changes nothing: the kind stays as it was and no step follows.
    Host host;
    // With a host present, true leads to Popup and false to Floating.
    bool placesWindows;
    // The state at the moment of the news, passed in each time because the user may have closed
    // the panel since the last step.
    bool panelOpen;
};

} // namespace

// Test columns go through Qt's meta-type system. The macro specialises a Qt template, so it has to
// stand outside the unnamed namespace.
Q_DECLARE_METATYPE(QList<News>)
Q_DECLARE_METATYPE(PanelKind)
Q_DECLARE_METATYPE(QList<Step>)

class TestPanelReach : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sequences_data()
    {
        QTest::addColumn<QList<News>>("news");
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<PanelKind>("kind");

        // In the names below, "Open" marks panelOpen as true and "wl" marks placesWindows as
        // false.
        const News unknown{Host::Unknown, true, false};
        const News none{Host::Absent, true, false};
        const News noneOpen{Host::Absent, true, true};
        const News icon{Host::Present, true, false};
        const News iconOpen{Host::Present, true, true};
        const News wlIcon{Host::Present, false, false};
        const News wlIconOpen{Host::Present, false, true};

        QTest::newRow("host there at start: the icon, nothing opens")
            << QList<News>{icon} << QList<Step>{Step::None} << PanelKind::Popup;
        QTest::newRow("Wayland host at start: floating panel, nothing opens")
            << QList<News>{wlIcon} << QList<Step>{Step::None} << PanelKind::Floating;
        QTest::newRow("registration under way: nothing decided, nothing opens")
            << QList<News>{unknown} << QList<Step>{Step::None} << PanelKind::Window;
        QTest::newRow("no host at start: the window opens")
            << QList<News>{none} << QList<Step>{Step::OpenWindow} << PanelKind::Window;
        // Unknown does not use up the start: the first real answer is still treated as the first
        // and opens the window.
        QTest::newRow("answer after a registration under way: no host, window opens")
            << QList<News>{unknown, none} << QList<Step>{Step::None, Step::OpenWindow}
            << PanelKind::Window;
        QTest::newRow("no host, but the panel is already open (a second start): no second open")
            << QList<News>{noneOpen} << QList<Step>{Step::None} << PanelKind::Window;
        // Close comes from the change of kind, Window to Popup, while the panel is open. The same
        // iconOpen after an earlier icon gives None.
        QTest::newRow("login race: the open window gives way to the icon and closes")
            << QList<News>{none, iconOpen} << QList<Step>{Step::OpenWindow, Step::Close}
            << PanelKind::Popup;
        QTest::newRow("login race on Wayland: the open window becomes the floating panel, closed")
            << QList<News>{none, wlIconOpen} << QList<Step>{Step::OpenWindow, Step::Close}
            << PanelKind::Floating;
        QTest::newRow("login race, window closed by the user meanwhile: nothing to close")
            << QList<News>{none, icon} << QList<Step>{Step::OpenWindow, Step::None}
            << PanelKind::Popup;
        QTest::newRow("host goes while the panel is closed: no window pops up")
            << QList<News>{icon, none} << QList<Step>{Step::None, Step::None} << PanelKind::Window;
        QTest::newRow("host goes while the panel is open: it stays open as the window")
            << QList<News>{icon, noneOpen} << QList<Step>{Step::None, Step::ReopenWindow}
            << PanelKind::Window;
        // If Unknown set the kind back to Window, the last news would look like a change and close
        // the panel under the user.
        QTest::newRow("host restarts: a registration under way keeps the icon's kind")
            << QList<News>{icon, {Host::Unknown, true, true}, iconOpen}
            << QList<Step>{Step::None, Step::None, Step::None} << PanelKind::Popup;
        QTest::newRow("host goes and comes back: the icon again, nothing opened")
            << QList<News>{wlIcon, none, wlIcon} << QList<Step>{Step::None, Step::None, Step::None}
            << PanelKind::Floating;
        QTest::newRow("same host news twice: an open panel stays open")
            << QList<News>{icon, iconOpen} << QList<Step>{Step::None, Step::None}
            << PanelKind::Popup;
        // OpenWindow belongs to the first news alone. The later loss of the host finds an open
        // panel of kind Popup, hence ReopenWindow.
        QTest::newRow("window, icon, window again with the panel open: reopened as the window")
            << QList<News>{none, icon, noneOpen}
            << QList<Step>{Step::OpenWindow, Step::None, Step::ReopenWindow} << PanelKind::Window;
    }

    void sequences()
    {
        QFETCH(QList<News>, news);
        QFETCH(QList<Step>, steps);
        QFETCH(PanelKind, kind);
        // Has to come before the loop, which uses the index of news to read steps and would run
        // past the end of a shorter list.
        QCOMPARE(news.size(), steps.size());
        PanelReach reach;
        // The state before any news; a row with nothing but Unknown must also end in it.
        QCOMPARE(reach.kind(), PanelKind::Window);
        QVERIFY(!reach.decided());
        for (qsizetype i = 0; i < news.size(); ++i) {
            const Step step = reach.hostIs(news[i].host, news[i].placesWindows, news[i].panelOpen);
            // The message names the news that failed, counted from 0, which a plain comparison
            // inside a loop would not tell.
            QVERIFY2(step == steps[i], qPrintable(QStringLiteral("news %1: step %2, expected %3")
                                                      .arg(i)
                                                      .arg(int(step))
                                                      .arg(int(steps[i]))));
        }
        QCOMPARE(reach.kind(), kind);
        // One answer other than Unknown is enough, and a later Unknown does not take it back: the
        // restart row has one in the middle and still ends decided.
        QCOMPARE(reach.decided(), std::any_of(news.cbegin(), news.cend(), [](const News &n) {
                     return n.host != Host::Unknown;
                 }));
    }

    // By the icon the panel closes on Escape, on focus loss and on the
    // icon's click; as the ordinary window it does none of these.
    void behaviourByKind_data()
    {
        QTest::addColumn<PanelKind>("kind");
        QTest::addColumn<bool>("closes");
        QTest::newRow("popup") << PanelKind::Popup << true;
        QTest::newRow("floating") << PanelKind::Floating << true;
        QTest::newRow("window") << PanelKind::Window << false;
    }

    void behaviourByKind()
    {
        QFETCH(PanelKind, kind);
        QFETCH(bool, closes);
        // One expected value serves all three questions, so a kind that closed on Escape but not
        // on focus loss would need a column of its own.
        QCOMPARE(PanelReach::closesOnEscape(kind), closes);
        QCOMPARE(PanelReach::closesOnFocusLoss(kind), closes);
        QCOMPARE(PanelReach::activateToggles(kind), closes);
    }
};

// A QCoreApplication is enough here, so the test runs without a display.
QTEST_GUILESS_MAIN(TestPanelReach)
#include "tst_panelreach.moc"
