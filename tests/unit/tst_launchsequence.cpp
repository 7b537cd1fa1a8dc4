// The launch's order, event by event, without a display: when the launch
// steps run (the turn after the host asks for the icon, once the longest
// icon wait has passed, or once the window shown without a host has been
// painted), that they run once, and that links from later starts wait for
// them. Each row's log interleaves what happened ("> …") with what the
// launch did in answer.

#include "app/LaunchSequence.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTest>

#include <functional>

namespace {

using namespace std::chrono_literals;

constexpr auto kIconWait = 30ms;

enum class Event {
    Claim,      // the start claims the instance
    Start,      // the application is up, its tray icon starting
    Hosted,     // the host's answer: it shows the icon
    NoHost,     // the host's answer: none
    IconAsked,  // the host asks for the icon's image
    Paint,      // a window of the panel paints (shown without a host, or opened by a click)
    Turn,       // one turn of the event loop
    WaitPasses, // time goes by until the launch steps have run (at most well under a second)
    LaterStart, // a later start hands its link over
};

// Everything the launch is wired to, as a log: the held links of the
// instance (handed on in order once released), the launch steps, the watch
// for the window's first paint.
struct Launch
{
    QStringList log;
    LaunchSequence sequence{LaunchSequence::Options{kIconWait}};
    bool holding = false;
    QStringList held;
    std::function<void()> painted;
    int laterStarts = 0;

    void handle(Event event)
    {
        switch (event) {
        case Event::Claim:
            log << "> claim";
            sequence.claimed(
                [this] {
                    log << "hold";
                    holding = true;
                },
                [this] {
                    log << "release";
                    holding = false;
                    for (const QString &link : std::exchange(held, {}))
                        log << link;
                });
            break;
        case Event::Start:
            log << "> start";
            sequence.applicationStarted([this] { log << "steps"; },
                                        [this](std::function<void()> then) {
                                            log << "watch paint";
                                            painted = std::move(then);
                                        });
            break;
        case Event::Hosted:
            log << "> hosted";
            sequence.hostAnswered(true);
            break;
        case Event::NoHost:
            log << "> no host";
            sequence.hostAnswered(false);
            break;
        case Event::IconAsked:
            log << "> icon asked";
            sequence.iconRequested();
            break;
        case Event::Paint:
            log << "> paint";
            if (painted)
                std::exchange(painted, nullptr)();
            break;
        case Event::Turn:
            log << "> turn";
            QCoreApplication::processEvents();
            break;
        case Event::WaitPasses:
            log << "> wait";
            QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("steps")), 400);
            break;
        case Event::LaterStart: {
            const QString link = QStringLiteral("later %1").arg(++laterStarts);
            log << "> " + link;
            if (holding)
                held << link;
            else
                log << link;
            break;
        }
        }
    }
};

using Events = QList<Event>;
using State = LaunchSequence::State;

} // namespace

Q_DECLARE_METATYPE(Events)

class TestLaunchSequence : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void order_data()
    {
        QTest::addColumn<Events>("events");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<State>("state");

        using E = Event;
        QTest::newRow("host asks for the icon first: the steps run in the turn after, then release")
            << Events{E::Claim, E::Start, E::Hosted, E::IconAsked, E::Turn}
            << QStringList{"> claim",      "hold",   "> start", "> hosted",
                           "> icon asked", "> turn", "steps",   "release"}
            << State::Released;
        QTest::newRow("host never asks: the steps run once the longest icon wait has passed")
            << Events{E::Claim, E::Start, E::Hosted, E::Turn, E::WaitPasses}
            << QStringList{"> claim", "hold",   "> start", "> hosted",
                           "> turn",  "> wait", "steps",   "release"}
            << State::Released;
        QTest::newRow("host asks after the wait has passed: nothing runs twice")
            << Events{E::Claim, E::Start, E::Hosted, E::WaitPasses, E::IconAsked, E::Turn}
            << QStringList{"> claim", "hold",    "> start",      "> hosted", "> wait",
                           "steps",   "release", "> icon asked", "> turn"}
            << State::Released;
        QTest::newRow("host asks while its registration is under way: no wait after its answer")
            << Events{E::Claim, E::Start, E::IconAsked, E::Turn, E::Hosted, E::Turn}
            << QStringList{"> claim", "hold",    "> start",  "> icon asked", "> turn",
                           "steps",   "release", "> hosted", "> turn"}
            << State::Released;
        QTest::newRow("no tray at all: the steps run once the window has been painted")
            << Events{E::Claim, E::Start, E::NoHost, E::Turn, E::Paint}
            << QStringList{"> claim", "hold",    "> start", "> no host", "watch paint",
                           "> turn",  "> paint", "steps",   "release"}
            << State::Released;
        QTest::newRow("no tray, then one comes and asks before the paint: launched by the icon")
            << Events{E::Claim, E::Start, E::NoHost, E::IconAsked, E::Turn, E::Paint, E::Turn}
            << QStringList{"> claim",     "hold",         "> start", "> no host",
                           "watch paint", "> icon asked", "> turn",  "steps",
                           "release",     "> paint",      "> turn"}
            << State::Released;
        QTest::newRow("a click before the launch steps: the panel's paint launches nothing")
            << Events{E::Claim, E::Start, E::Hosted, E::Paint, E::Turn, E::IconAsked, E::Turn}
            << QStringList{"> claim", "hold",         "> start", "> hosted", "> paint",
                           "> turn",  "> icon asked", "> turn",  "steps",    "release"}
            << State::Released;
        QTest::newRow("only the host's first answer counts: no paint watched after a host")
            << Events{E::Claim, E::Start, E::Hosted, E::NoHost, E::WaitPasses}
            << QStringList{"> claim",   "hold",   "> start", "> hosted",
                           "> no host", "> wait", "steps",   "release"}
            << State::Released;
        QTest::newRow("links from later starts before the steps wait for them, in order; after "
                      "them they pass at once")
            << Events{E::Claim,     E::LaterStart, E::Start, E::Hosted,    E::LaterStart,
                      E::IconAsked, E::LaterStart, E::Turn,  E::LaterStart}
            << QStringList{"> claim",  "hold",      "> later 1",    "> start",
                           "> hosted", "> later 2", "> icon asked", "> later 3",
                           "> turn",   "steps",     "release",      "later 1",
                           "later 2",  "later 3",   "> later 4",    "later 4"}
            << State::Released;
        QTest::newRow("an answer still to come: nothing runs and the links stay held")
            << Events{E::Claim, E::Start, E::LaterStart, E::Turn}
            << QStringList{"> claim", "hold", "> start", "> later 1", "> turn"}
            << State::Application;
    }

    void order()
    {
        QFETCH(Events, events);
        QFETCH(QStringList, log);
        QFETCH(State, state);
        QElapsedTimer took;
        took.start();
        Launch launch;
        for (Event event : events)
            launch.handle(event);
        // A wait still running would launch later: let it pass.
        QTest::qWait(int(kIconWait.count()) * 2);
        QCOMPARE(launch.log, log);
        QCOMPARE(launch.sequence.state(), state);
        qInfo("%lld ms", qint64(took.elapsed()));
    }

    // Each state entered is a debug line of vyre.app with the time since the
    // start and the reason; the lines follow the states in order.
    void logsEachState()
    {
        static QStringList lines;
        lines.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("vyre.app.debug=true"));
        const QtMessageHandler before = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext &context, const QString &message) {
                if (type == QtDebugMsg && qstrcmp(context.category, "vyre.app") == 0)
                    lines << message;
            });
        QList<State> entered;
        {
            Launch launch;
            connect(&launch.sequence, &LaunchSequence::stateEntered, this,
                    [&entered](State s) { entered << s; });
            for (Event event :
                 {Event::Claim, Event::Start, Event::NoHost, Event::Paint, Event::Turn})
                launch.handle(event);
        }
        qInstallMessageHandler(before);
        QLoggingCategory::setFilterRules(QString());

        QCOMPARE(entered, (QList<State>{State::Claimed, State::Application, State::WaitingForPaint,
                                        State::Steps, State::Released}));
        QCOMPARE(lines.size(), entered.size());
        const QMetaEnum names = QMetaEnum::fromType<State>();
        static const QRegularExpression shape(QStringLiteral("^launch: (\\w+) at \\d+ ms: \\S.*$"));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QRegularExpressionMatch m = shape.match(lines[i]);
            QVERIFY2(m.hasMatch(), qPrintable(lines[i]));
            QCOMPARE(m.captured(1), QString::fromLatin1(names.valueToKey(int(entered[i]))));
        }
    }
};

QTEST_GUILESS_MAIN(TestLaunchSequence)
#include "tst_launchsequence.moc"
