// The tray icon and the popup panel on a real X server: Xvfb with trayer as
// the tray host, xdotool as the user. Clicking the icon opens the panel right
// by it, a click elsewhere or Escape closes it, a click on the icon while it
// is open closes it for good, and the IDE menu stays open while toggling. A
// tray that restarts gets the icon again.
//
// This executable doubles as the panel under test: "--harness DIR" runs a
// tray icon and panel (brand image from DIR) and reports what happens on
// standard output, one line per event.

#include "app/PanelWindow.h"
#include "app/TrayController.h"
#include "common/TestXServer.h"
#include "panel/PanelActions.h"
#include "panel/RunnerMenuView.h"
#include "panel/TargetsMenuButton.h"
#include "platform/linux/XdgAutostart.h"
#include "platform/linux/tray/LinuxTrayIcon.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QTimer>

namespace {

// Gives "x,y,width,height" without spaces, so a rectangle stays one word in a report line:
// QRect(900, 26, 320, 400) becomes "900,26,320,400". parseRect reads it back on the test's side.
QString rectText(const QRect &r)
{
    return QStringLiteral("%1,%2,%3,%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Text without exactly four comma-separated parts gives a null QRect. A "<timeout waiting for
// ...>" text from waitFor ends up here too, so an isValid() check on the result also catches a
// report that never came.
QRect parseRect(const QString &text)
{
    const QStringList p = text.split(u',');
    return p.size() == 4 ? QRect(p[0].toInt(), p[1].toInt(), p[2].toInt(), p[3].toInt()) : QRect();
}

QString windowId(const QWidget &window)
{
    return QStringLiteral("0x%1").arg(window.winId(), 0, 16);
}

// Only toggles are reported and only quit does anything; the other actions are empty, so a stray
// click in the panel under test has no effect.
class HarnessActions : public PanelActions
{
public:
    // Must be set before the view can deliver an action, since calling an empty std::function
    // throws. harness() assigns it before it builds the view.
    std::function<void(const QString &)> print;
    void download() override {}
    void startRunner() override {}
    void stopRunner() override {}
    void useICloudLane() override {}
    void chooseFolderLane() override {}
    void setTargetSelected(const QString &id, bool selected) override
    {
        print(QStringLiteral("toggle %1 %2").arg(id, selected ? "on" : "off"));
    }
    void registerSelected() override {}
    void refresh() override {}
    void quit() override { qApp->quit(); }
};

int harness(int argc, char **argv)
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    QTextStream out(stdout);
    auto print = [&out](const QString &line) { out << line << Qt::endl; };
    HarnessActions actions;
    actions.print = print;

    PanelState s;
    s.pairingStatus = QStringLiteral("Not paired.");
    s.selectedTargets = {QStringLiteral("claude-desktop")};
    s.runnerStatusText = QStringLiteral("Runner: off");
    s.runnerKeyStatus = QStringLiteral("Key: checking…");
    s.runnerLaneLabel = QStringLiteral("iCloud (app default)");
    s.updatesStatusText = QStringLiteral("checking…");
    s.currentBuildText = QStringLiteral("41");
    s.brandIconAvailable = true;
    const QString resources = app.arguments().value(2);
    auto *view = new RunnerMenuView(actions, resources);
    view->setContent(buildPanelContent(s));
    PanelWindow window(view);
    QTemporaryDir config;
    XdgAutostart autostart(config.filePath(QStringLiteral("autostart")),
                           QCoreApplication::applicationFilePath());
    TrayController tray(
        window, autostart, [] { qApp->quit(); }, std::make_unique<LinuxTrayIcon>());
    tray.setResourcesDir(resources);

    QMenu *menu = view->targetsButton()->targetsMenu();
    QObject::connect(menu, &QMenu::aboutToHide, [&] { print(QStringLiteral("menu hidden")); });
    QObject::connect(menu, &QMenu::aboutToShow, [&] {
        QTimer::singleShot(200, menu, [&, menu] {
            const QRect item = menu->actionGeometry(menu->actions().at(3));
            print(QStringLiteral("menu shown item3=") +
                  rectText(QRect(menu->mapToGlobal(item.topLeft()), item.size())));
        });
    });
    bool wasVisible = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (window.isVisible() == wasVisible)
            return;
        wasVisible = window.isVisible();
        if (!wasVisible) {
            print(QStringLiteral("panel hidden"));
            return;
        }
        TargetsMenuButton *b = view->targetsButton();
        print(QStringLiteral("panel shown at=%1 window=%2 menubutton=%3")
                  .arg(rectText(window.frameGeometry()), windowId(window),
                       rectText(QRect(b->mapToGlobal(QPoint(0, 0)), b->size()))));
    });
    poll.start(50);
    QObject::connect(tray.trayIcon(), &TrayIcon::hostChanged, [&](bool hosted) {
        print(QStringLiteral("host %1").arg(hosted ? "yes" : "no"));
        // The kind of window the panel is now, once the change has been made.
        QTimer::singleShot(300, &window, [&] {
            print(QStringLiteral("panel is %1 %2 window=%3")
                      .arg(window.mode() == PanelWindow::Mode::Popup      ? "popup"
                           : window.mode() == PanelWindow::Mode::Floating ? "floating"
                                                                          : "window",
                           window.isVisible() ? "open" : "closed", windowId(window)));
        });
    });
    tray.start();
    print(QStringLiteral("tray %1").arg(tray.hasTray() ? "yes" : "no"));
    QTimer::singleShot(120000, &app, &QApplication::quit);
    return app.exec();
}

} // namespace

class TestTrayX11 : public QObject
{
    Q_OBJECT

    /// What the harness's report lines said of its panel so far.
    struct PanelTrack
    {
        bool open = false;
        QElapsedTimer sinceHidden; ///< since the last "panel hidden" was read
    };

    TestXServer m_x;
    QProcess m_trayer, m_app;
    QString m_display;
    QStringList m_lines;
    PanelTrack m_panel;
    // The icon's place in the first tray, in screen coordinates. initTestCase sets it once; after
    // the tray restarts, the last test finds the place anew.
    QRect m_icon;

    // Returns once the process runs, which does not yet mean that its tray is ready. Callers wait
    // for that themselves: a pause in initTestCase, the "host yes" report after a restart.
    void startTrayer()
    {
        m_trayer.setProcessEnvironment(env());
        // On the 1280 pixel wide screen, a bar of 120 pixels at the right edge covers x 1160 to
        // 1279. The x > 1100 checks on the icon rest on this, and y < 30 on the height of 24.
        m_trayer.start(QStringLiteral("trayer"),
                       {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                        "120", "--height", "24", "--SetDockType", "true"});
        QVERIFY(m_trayer.waitForStarted());
    }

    /// The icon's window, embedded in trayer's bar at the top right, of the
    /// harness `app` (by default the one all tests share).
    QRect embeddedIcon(const QProcess *app = nullptr)
    {
        const qint64 pid = (app ? app : &m_app)->processId();
        const QStringList ids = run({"search", "--onlyvisible", "--pid", QString::number(pid)})
                                    .split(u'\n', Qt::SkipEmptyParts);
        for (const QString &id : ids) {
            const QString shell = run({"getwindowgeometry", "--shell", id});
            const auto value = [&](const char *key) {
                return QRegularExpression(QString::fromLatin1(key) + QStringLiteral("=(\\d+)"))
                    .match(shell)
                    .captured(1)
                    .toInt();
            };
            const QRect r(value("X"), value("Y"), value("WIDTH"), value("HEIGHT"));
            if (r.width() > 4 && r.width() < 64 && r.x() > 1100 && r.y() < 30)
                return r;
        }
        return {};
    }

    // Shared by trayer, the harness and xdotool, so that all three meet on the same display.
    // m_display must be set before the first call.
    QProcessEnvironment env() const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("DISPLAY"), m_display);
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        e.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")); // the X11 tray, hosted by trayer
        e.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return e;
    }

    QString run(const QStringList &args, const QString &program = QStringLiteral("xdotool"))
    {
        QProcess p;
        p.setProcessEnvironment(env());
        p.start(program, args);
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    /// The _NET_WM_STATE of the window a report line names ("window=0x…").
    QString netWmState(const QString &line)
    {
        const QString id =
            QRegularExpression(QStringLiteral("window=(0x[0-9a-f]+)")).match(line).captured(1);
        if (id.isEmpty())
            return QStringLiteral("<no window in \"%1\">").arg(line);
        return run({"-id", id, "_NET_WM_STATE"}, QStringLiteral("xprop"));
    }

    // Move and press go in one xdotool call, so the press lands at the new position.
    void click(const QPoint &at)
    {
        run({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
    }
    void key(const QString &name) { run({"key", name}); }

    /// Waits for the next report line of `app` starting with `prefix`; gives its rest.
    static QString waitFor(QProcess &app, QStringList &lines, const QString &prefix,
                           int timeoutMs = 5000, PanelTrack *track = nullptr)
    {
        QElapsedTimer t;
        t.start();
        while (!t.hasExpired(timeoutMs)) {
            readLines(app, lines, track);
            for (qsizetype i = 0; i < lines.size(); ++i) {
                if (lines[i].startsWith(prefix)) {
                    const QString rest = lines[i].mid(prefix.size()).trimmed();
                    lines = lines.mid(i + 1);
                    return rest;
                }
            }
            app.waitForReadyRead(100);
        }
        return QStringLiteral("<timeout waiting for %1>").arg(prefix);
    }
    QString waitFor(const QString &prefix, int timeoutMs = 5000)
    {
        return waitFor(m_app, m_lines, prefix, timeoutMs, &m_panel);
    }

    /// Takes in the report lines `app` has written so far.
    static void readLines(QProcess &app, QStringList &lines, PanelTrack *track)
    {
        while (app.canReadLine()) {
            const QString line = QString::fromUtf8(app.readLine()).trimmed();
            if (track && line.startsWith(u"panel shown")) {
                track->open = true;
            } else if (track && line.startsWith(u"panel hidden")) {
                track->open = false;
                track->sinceHidden.start();
            }
            lines << line;
        }
    }

    /// Waits until a click on the icon toggles the panel again: a click within
    /// PanelWindow::kReopenGuard of a close is taken for the one that closed
    /// it. The close is reported at the harness's next poll (50 ms), so the
    /// guard counted from reading that report has surely run out.
    void waitOutReopenGuard(const PanelTrack &track)
    {
        if (!track.sinceHidden.isValid())
            return;
        const qint64 left = PanelWindow::kReopenGuard.count() - track.sinceHidden.elapsed();
        if (left > 0)
            QTest::qWait(int(left));
    }

    /// Opens the shared harness's panel with a click on the icon.
    QString openPanel()
    {
        waitOutReopenGuard(m_panel);
        click(m_icon.center());
        return waitFor(QStringLiteral("panel shown"));
    }

    /// True when no report line starting with `prefix` comes within `ms`.
    bool quietFor(const QString &prefix, int ms)
    {
        // Takes the full time when it succeeds. A matching line that was already queued makes it
        // false at once, and that line is then used up.
        return waitFor(prefix, ms).startsWith(u"<timeout");
    }

private Q_SLOTS:
    void initTestCase()
    {
        for (const char *tool : {"Xvfb", "trayer", "xdotool"})
            QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
        QVERIFY2(m_x.start(QSize(1280, 800)), qPrintable(m_x.errorString()));
        m_display = m_x.display();
        startTrayer();
        QTest::qWait(700); // trayer takes the tray only once it is up; Qt looks for it once
        m_app.setProcessEnvironment(env());
        m_app.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--harness"), QStringLiteral(VYRE_SOURCE_DIR "/resources")});
        QVERIFY(m_app.waitForStarted());
        QCOMPARE(waitFor(QStringLiteral("tray")), QStringLiteral("yes"));
        // The icon's window, embedded in the tray.
        QString window;
        QTRY_VERIFY_WITH_TIMEOUT(
            !(window = run({"search", "--all", "--pid", QString::number(m_app.processId())}))
                 .isEmpty(),
            5000);
        const QString shell = run({"getwindowgeometry", "--shell", window.split(u'\n').first()});
        const auto value = [&](const QString &key) {
            return QRegularExpression(key + QStringLiteral("=(\\d+)"))
                .match(shell)
                .captured(1)
                .toInt();
        };
        m_icon = QRect(value("X"), value("Y"), value("WIDTH"), value("HEIGHT"));
        QVERIFY2(m_icon.width() > 0 && m_icon.x() > 1100, qPrintable(shell));
    }

    // Each test starts with trayer running, the shared harness's icon in it
    // and its panel closed, whatever the tests before it left.
    void init()
    {
        if (m_trayer.state() != QProcess::Running) {
            startTrayer();
            QString hosted;
            do
                hosted = waitFor(QStringLiteral("host"), 10000);
            while (hosted == QLatin1String("no")); // what an earlier test's tray end left
            QCOMPARE(hosted, QStringLiteral("yes"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!(m_icon = embeddedIcon()).isEmpty(), 10000);
        readLines(m_app, m_lines, &m_panel);
        QVERIFY2(!m_panel.open, "the panel is still open");
        m_lines.clear();
    }

    // Closes what a test left open: the IDE menu first, then the panel.
    void cleanup()
    {
        readLines(m_app, m_lines, &m_panel);
        for (int i = 0; i < 2 && m_panel.open; ++i) {
            key(QStringLiteral("Escape"));
            waitFor(QStringLiteral("panel hidden"), 1000);
        }
    }

    void cleanupTestCase()
    {
        // The harness goes first, then its tray host, and the X server last, because both are its
        // clients. A process that ignores terminate() for 3 seconds is killed.
        for (QProcess *p : {&m_app, &m_trayer}) {
            p->terminate();
            if (!p->waitForFinished(3000))
                p->kill();
            p->waitForFinished(3000);
        }
        m_x.stop();
    }

    void clickOpensThePanelByTheIcon()
    {
        waitOutReopenGuard(m_panel);
        click(m_icon.center());
        const QString shown = waitFor(QStringLiteral("panel shown at="));
        const QRect panel = parseRect(shown.section(u' ', 0, 0));
        QVERIFY2(panel.isValid(), qPrintable(shown));
        QVERIFY2(QRect(0, 0, 1280, 800).contains(panel), qPrintable(shown));
        QVERIFY2(panel.top() > m_icon.bottom() && panel.top() <= m_icon.bottom() + 12,
                 qPrintable(shown));
        QVERIFY2(panel.right() >= m_icon.left() - 320, qPrintable(shown));
        QCOMPARE(panel.width(), 320);
        // It is part of the icon: no entry of its own in a taskbar or a pager.
        // (No window manager lists a popup; its state says so all the same.)
        const QString state = netWmState(shown);
        QVERIFY2(state.contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR")) &&
                     state.contains(QStringLiteral("_NET_WM_STATE_SKIP_PAGER")),
                 qPrintable(state));
    }

    void clickElsewhereCloses()
    {
        QVERIFY(!openPanel().startsWith(u"<timeout"));
        click(QPoint(200, 600));
        QVERIFY(!waitFor(QStringLiteral("panel hidden")).startsWith(u"<timeout"));
    }

    void clickOnTheIconWhileOpenClosesForGood()
    {
        QVERIFY(!openPanel().startsWith(u"<timeout"));
        click(m_icon.center());
        QVERIFY(!waitFor(QStringLiteral("panel hidden")).startsWith(u"<timeout"));
        // A reopen would come from this same click, within the guard: three
        // times the guard outlasts it and the harness's report of it.
        QVERIFY(
            quietFor(QStringLiteral("panel shown"), int(3 * PanelWindow::kReopenGuard.count())));
    }

    void menuStaysOpenWhileToggling()
    {
        const QString shown = openPanel();
        const QRect button = parseRect(shown.section(QStringLiteral("menubutton="), 1));
        QVERIFY2(button.isValid(), qPrintable(shown));
        click(button.center());
        const QRect item = parseRect(waitFor(QStringLiteral("menu shown item3=")));
        QVERIFY(item.isValid());
        click(item.center());
        QCOMPARE(waitFor(QStringLiteral("toggle")), QStringLiteral("cursor on"));
        QVERIFY(quietFor(QStringLiteral("menu hidden"), 500));
        click(item.center());
        QCOMPARE(waitFor(QStringLiteral("toggle")), QStringLiteral("cursor off"));

        // Escape closes the menu first, then the panel.
        key(QStringLiteral("Escape"));
        QVERIFY(!waitFor(QStringLiteral("menu hidden")).startsWith(u"<timeout"));
        QVERIFY(quietFor(QStringLiteral("panel hidden"), 500));
        key(QStringLiteral("Escape"));
        QVERIFY(!waitFor(QStringLiteral("panel hidden")).startsWith(u"<timeout"));
    }

    // The tray goes away and a new one comes while the application runs (a
    // panel that restarts, or one that starts after the application): the
    // icon embeds itself in the new one.
    void trayThatRestartsGetsTheIcon()
    {
        m_trayer.terminate();
        QVERIFY(m_trayer.waitForFinished(5000));
        QCOMPARE(waitFor(QStringLiteral("host")), QStringLiteral("no"));
        QTRY_VERIFY_WITH_TIMEOUT(embeddedIcon().isEmpty(), 5000);

        QElapsedTimer sinceStart;
        sinceStart.start();
        startTrayer();
        QCOMPARE(waitFor(QStringLiteral("host"), 10000), QStringLiteral("yes"));
        QRect icon;
        QTRY_VERIFY_WITH_TIMEOUT(!(icon = embeddedIcon()).isEmpty(), 10000);
        qInfo("trayer started -> icon embedded: %lld ms (includes trayer's own start)",
              sinceStart.elapsed());

        // And it works as before.
        waitOutReopenGuard(m_panel);
        click(icon.center());
        QVERIFY(!waitFor(QStringLiteral("panel shown")).startsWith(u"<timeout"));
        key(QStringLiteral("Escape"));
        QVERIFY(!waitFor(QStringLiteral("panel hidden")).startsWith(u"<timeout"));
    }

    // An X11 client in a Wayland session (Xwayland) opens the panel as a
    // floating window, one the window manager manages: it too is in no task
    // list. The tray going while it is open leaves it open as the ordinary
    // window, which has its entry again.
    void floatingPanelIsInNoTaskListTheWindowIs()
    {
        QProcess app;
        QStringList lines;
        auto end = qScopeGuard([&] {
            app.terminate();
            if (!app.waitForFinished(3000))
                app.kill();
            app.waitForFinished(3000);
        });
        QProcessEnvironment e = env();
        e.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-vyre-test-none"));
        app.setProcessEnvironment(e);
        app.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--harness"), QStringLiteral(VYRE_SOURCE_DIR "/resources")});
        QVERIFY(app.waitForStarted());
        QCOMPARE(waitFor(app, lines, QStringLiteral("tray")), QStringLiteral("yes"));
        QRect icon;
        QTRY_VERIFY_WITH_TIMEOUT(!(icon = embeddedIcon(&app)).isEmpty(), 10000);
        QCOMPARE(waitFor(app, lines, QStringLiteral("panel is")).section(u' ', 0, 1),
                 QStringLiteral("floating closed"));

        click(icon.center());
        QString state = netWmState(waitFor(app, lines, QStringLiteral("panel shown at=")));
        QVERIFY2(state.contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR")) &&
                     state.contains(QStringLiteral("_NET_WM_STATE_SKIP_PAGER")),
                 qPrintable(state));

        m_trayer.terminate();
        QVERIFY(m_trayer.waitForFinished(5000));
        QCOMPARE(waitFor(app, lines, QStringLiteral("host")), QStringLiteral("no"));
        const QString now = waitFor(app, lines, QStringLiteral("panel is"));
        QCOMPARE(now.section(u' ', 0, 1), QStringLiteral("window open"));
        state = netWmState(now);
        QVERIFY2(!state.contains(QStringLiteral("SKIP_TASKBAR")) &&
                     !state.contains(QStringLiteral("SKIP_PAGER")) && !state.startsWith(u'<'),
                 qPrintable(state));
    }
};

// The harness branch comes first because it needs its own QApplication on the X server. The test
// side makes do with a QCoreApplication and needs no display of its own.
int main(int argc, char **argv)
{
    if (argc >= 3 && qstrcmp(argv[1], "--harness") == 0)
        return harness(argc, argv);
    QCoreApplication app(argc, argv);
    TestTrayX11 test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_trayx11.moc"
