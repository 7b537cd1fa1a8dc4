// Where the panel opens, how it closes, and how the tray reaches it.

#include "app/PanelPlacement.h"
#include "app/PanelWindow.h"
#include "app/TrayController.h"
#include "common/FakeTrayIcon.h"
#include "common/PanelFixtures.h"
#include "panel/ElidedLabel.h"
#include "panel/PanelActions.h"
#include "panel/RunnerMenuView.h"
#include "panel/WrappingLabel.h"
#include "platform/linux/XdgAutostart.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProxyStyle>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

namespace {

using fixtures::NoActions;

/// A style that draws as Breeze 6 does where it matters to the panel: it
/// fills a frame with the Base colour, and a frameless scroll area's viewport
/// on the Window colour, and the widget in it, fill no background of their own.
class FrameFillingStyle : public QProxyStyle
{
public:
    FrameFillingStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        if (element == PE_Frame)
            painter->fillRect(option->rect, option->palette.base());
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    void polish(QWidget *widget) override
    {
        QProxyStyle::polish(widget);
        auto *area = qobject_cast<QAbstractScrollArea *>(widget);
        if (!area || area->frameShape() != QFrame::NoFrame ||
            area->viewport()->backgroundRole() != QPalette::Window)
            return;
        area->viewport()->setAutoFillBackground(false);
        for (QWidget *child :
             area->viewport()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (child->backgroundRole() == QPalette::Window)
                child->setAutoFillBackground(false);
        }
    }
    using QProxyStyle::polish;
};

/// The colour most pixels of `area` in `image` have.
QRgb commonestColour(const QImage &image, const QRect &area)
{
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y)];
    }
    QRgb commonest = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            commonest = it.key();
        }
    }
    return commonest;
}

QString rgbText(QRgb rgb)
{
    return QColor(rgb).name();
}

} // namespace

Q_DECLARE_METATYPE(PanelWindow::Mode)

class TestPanelWindow : public QObject
{
    Q_OBJECT

    NoActions m_actions;
    QTemporaryDir m_home;
    XdgAutostart m_autostart{m_home.filePath("autostart"), QCoreApplication::applicationFilePath()};

    std::unique_ptr<PanelWindow> makeWindow(PanelWindow::Mode mode)
    {
        auto *view = new RunnerMenuView(m_actions);
        view->setContent(buildPanelContent(fixtures::launchPanelState()));
        return std::make_unique<PanelWindow>(view, mode);
    }

    QRect screenArea() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

private Q_SLOTS:
    void placement_data()
    {
        QTest::addColumn<QRect>("icon");
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QSize>("panel");
        QTest::addColumn<QPoint>("expected");
        const QSize panel(320, 400);
        // Top bar 28 high over a 1920 x 1080 screen.
        const QRect underTopBar(0, 28, 1920, 1052);
        QTest::newRow("top bar: below, centred on the icon")
            << QRect(1000, 2, 24, 24) << underTopBar << panel << QPoint(1011 - 160, 26 + kPanelGap);
        QTest::newRow("top bar, icon at the right edge: kept on screen")
            << QRect(1890, 2, 24, 24) << underTopBar << panel << QPoint(1920 - 320, 30);
        QTest::newRow("top bar, icon at the left edge")
            << QRect(4, 2, 24, 24) << underTopBar << panel << QPoint(0, 30);
        // Bottom taskbar 40 high.
        const QRect aboveTaskbar(0, 0, 1920, 1044);
        QTest::newRow("bottom bar: above") << QRect(1500, 1048, 24, 24) << aboveTaskbar << panel
                                           << QPoint(1511 - 160, 1048 - kPanelGap - 400);
        QTest::newRow("bottom bar, right corner")
            << QRect(1890, 1048, 24, 24) << aboveTaskbar << panel << QPoint(1600, 644);
        QTest::newRow("bottom bar, icon lower than the free area's edge: kept inside")
            << QRect(1500, 1048, 24, 24) << QRect(0, 0, 1920, 1040) << panel << QPoint(1351, 640);
        // Side panels 48 wide.
        QTest::newRow("left panel: to the right, centred vertically")
            << QRect(12, 500, 24, 24) << QRect(48, 0, 1872, 1080) << panel << QPoint(48, 511 - 200);
        QTest::newRow("right panel: to the left, kept above the bottom")
            << QRect(1884, 1000, 24, 24) << QRect(0, 0, 1880, 1080) << panel
            << QPoint(1884 - kPanelGap - 320, 1080 - 400);
        QTest::newRow("left panel, icon at the top")
            << QRect(12, 4, 24, 24) << QRect(48, 0, 1872, 1080) << panel << QPoint(48, 0);
        // Second screen to the right of the first.
        QTest::newRow("second screen, top bar")
            << QRect(3180, 2, 20, 20) << QRect(1920, 24, 1280, 1000) << panel
            << QPoint(3200 - 320, 26);
        QTest::newRow("icon inside the free area, lower half: above it")
            << QRect(600, 700, 24, 24) << QRect(0, 0, 1280, 1024) << panel
            << QPoint(611 - 160, 296);
        QTest::newRow("panel taller than the screen: top stays visible")
            << QRect(700, 2, 24, 24) << QRect(0, 24, 800, 300) << panel << QPoint(480, 24);
        QTest::newRow("panel wider than the screen: left stays visible")
            << QRect(100, 2, 24, 24) << QRect(0, 24, 300, 600) << panel << QPoint(0, 30);
        QTest::newRow("icon position unknown: top-right corner")
            << QRect() << underTopBar << panel << QPoint(1600, 28);
    }
    void placement()
    {
        QFETCH(QRect, icon);
        QFETCH(QRect, area);
        QFETCH(QSize, panel);
        QFETCH(QPoint, expected);
        const QPoint at = panelTopLeft(icon, area, panel);
        QCOMPARE(at, expected);
        const QRect placed(at, panel);
        if (panel.width() <= area.width() && panel.height() <= area.height())
            QVERIFY(area.contains(placed));
        if (!icon.isEmpty())
            QVERIFY(!placed.intersects(icon) || !area.contains(QRect(at, panel)));
    }

    void popupOpensByTheIconAndFollowsContent()
    {
        auto window = makeWindow(PanelWindow::Mode::Popup);
        QVERIFY(window->windowFlags().testFlag(Qt::Popup));
        const QRect area = screenArea();
        const QRect icon(area.right() - 30, area.top() + 2, 20, 20);
        window->openAt(icon);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCOMPARE(window->width(), 320);
        QCOMPARE(window->height(), window->view()->contentHeight());
        QCOMPARE(window->pos(), panelTopLeft(icon, area, window->size()));
        QVERIFY(area.contains(window->frameGeometry()));

        // More content: the window grows and stays on screen.
        const int before = window->height();
        PanelState s = fixtures::launchPanelState();
        s.pairingStatus = QString(20, u'\n') + QStringLiteral("many lines");
        s.pairingLastError = QStringLiteral("and an error");
        window->view()->setContent(buildPanelContent(s));
        QVERIFY(window->height() > before);
        QCOMPARE(window->height(), window->view()->contentHeight());
        QVERIFY(area.contains(window->frameGeometry()));
    }

    void contentTallerThanTheScreenScrolls()
    {
        auto window = makeWindow(PanelWindow::Mode::Popup);
        const QRect area = screenArea();
        PanelState s = fixtures::launchPanelState();
        for (int i = 0; i < 300; ++i)
            s.pairingStatus += QStringLiteral("line %1\n").arg(i);
        window->view()->setContent(buildPanelContent(s));
        window->openAt(QRect(area.right() - 30, area.top() + 2, 20, 20));
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(window->view()->contentHeight() > area.height());
        QCOMPARE(window->height(), area.height());
        QVERIFY(area.contains(window->frameGeometry()));
        QScrollBar *bar = window->scrollArea()->verticalScrollBar();
        QVERIFY(bar->isVisible());
        QCOMPARE(window->width(), 320 + bar->width());
        QCOMPARE(window->view()->height(), window->view()->contentHeight());
        // The footer can be scrolled into view.
        window->scrollArea()->ensureWidgetVisible(
            window->view()->elementWidget(PanelElementId::Footer));
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(bar->maximum() >= window->view()->contentHeight() - area.height());

        // Back to short content: no scrolling, the window shrinks to fit.
        window->view()->setContent(buildPanelContent(fixtures::launchPanelState()));
        QCOMPARE(window->width(), 320);
        QCOMPARE(window->height(), window->view()->contentHeight());
        QVERIFY(area.contains(window->frameGeometry()));
    }

    void escapeCloses()
    {
        auto window = makeWindow(PanelWindow::Mode::Popup);
        QSignalSpy closed(window.get(), &PanelWindow::closed);
        window->openAt(QRect(10, 10, 20, 20));
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QVERIFY(!window->isVisible());
        QCOMPARE(closed.size(), 1);
        // Closed, the panel keeps its native window for the next open.
        QVERIFY(window->windowHandle() && window->windowHandle()->handle());
        window->openAt(QRect(10, 10, 20, 20));
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->close();
        QVERIFY(!window->isVisible());
        QCOMPARE(closed.size(), 2);
        QVERIFY(window->windowHandle() && window->windowHandle()->handle());
    }

    void clickElsewhereCloses()
    {
        QWidget other;
        other.setGeometry(400, 400, 200, 200);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        auto window = makeWindow(PanelWindow::Mode::Popup);
        window->openAt(QRect(10, 10, 20, 20));
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // While a popup is open the click arrives at it, outside its rectangle.
        const QPoint elsewhere = window->mapFromGlobal(other.mapToGlobal(QPoint(100, 100)));
        QVERIFY(!window->rect().contains(elsewhere));
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, elsewhere);
        QTRY_VERIFY(!window->isVisible());
    }

    void toggleAndTheReopenGuard()
    {
        auto window = makeWindow(PanelWindow::Mode::Popup);
        window->toggleAt(QRect(10, 10, 20, 20));
        QVERIFY(window->isVisible());
        window->toggleAt(QRect(10, 10, 20, 20));
        QVERIFY(!window->isVisible());
        // The click that closed the popup reaches the tray right after: stay closed.
        window->toggleAt(QRect(10, 10, 20, 20));
        QVERIFY(!window->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!window->closedJustNow(), 2000);
        window->toggleAt(QRect(10, 10, 20, 20));
        QVERIFY(window->isVisible());
    }

    void withoutTrayThePanelIsAWindow()
    {
        auto window = makeWindow(PanelWindow::Mode::Popup);
        bool quitAsked = false;
        TrayController tray(
            *window, m_autostart, [&] { quitAsked = true; }, std::make_unique<FakeTrayIcon>(false));
        QVERIFY(!tray.hasTray());
        QVERIFY(!window->windowFlags().testFlag(Qt::Popup));
        QCOMPARE(window->mode(), PanelWindow::Mode::Window);
        tray.start();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCOMPARE(window->windowTitle(), QStringLiteral("VYRE Desktop Runner"));
        // Escape does not hide an ordinary window.
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QVERIFY(window->isVisible());
        // Closing and opening again, without a guard.
        window->close();
        tray.openPanel();
        QVERIFY(window->isVisible());
        QVERIFY(!quitAsked);
    }

    void trayClicksAndMenu()
    {
        auto window = makeWindow(PanelWindow::Mode::Window);
        int quits = 0;
        auto owned = std::make_unique<FakeTrayIcon>(true);
        FakeTrayIcon *icon = owned.get();
        TrayController tray(
            *window, m_autostart, [&] { ++quits; }, std::move(owned));
        QVERIFY(tray.hasTray());
        tray.start();
        QCOMPARE(window->mode(), PanelWindow::Mode::Popup);
        QVERIFY(icon->started);
        QVERIFY(!icon->icon.isNull());
        for (const int side : {16, 22, 24, 32, 48, 64})
            QVERIFY2(icon->icon.availableSizes().contains(QSize(side, side)),
                     qPrintable(QString::number(side)));
        QCOMPARE(icon->title, QStringLiteral("VYRE Desktop Runner"));
        QVERIFY(!window->isVisible());

        Q_EMIT icon->activated(QPoint());
        QVERIFY(window->isVisible());
        QVERIFY(screenArea().contains(window->frameGeometry()));
        Q_EMIT icon->activated(QPoint());
        QVERIFY(!window->isVisible());

        // A point the host reported: the panel opens next to it, on screen.
        QTRY_VERIFY_WITH_TIMEOUT(!window->closedJustNow(), 2000);
        const QRect area = screenArea();
        const QPoint corner = area.bottomRight() - QPoint(5, 5);
        Q_EMIT icon->activated(corner);
        QVERIFY(window->isVisible());
        QVERIFY(area.contains(window->frameGeometry()));
        QVERIFY(window->frameGeometry().bottom() < corner.y());
        QVERIFY(window->frameGeometry().right() >= corner.x() - 2 * kPanelGap);
        window->close();

        QStringList titles;
        for (QAction *a : tray.contextMenu()->actions())
            titles << a->text();
        QCOMPARE(titles, (QStringList{"Open panel", "Start at login", "Quit"}));
        QCOMPARE(icon->menu.data(), tray.contextMenu());
        tray.contextMenu()->actions().at(0)->trigger();
        QVERIFY(window->isVisible());
        tray.contextMenu()->actions().at(2)->trigger();
        QCOMPARE(quits, 1);
    }

    // The check mark is the entry's state at each opening of the menu,
    // whoever changed the entry; a failed change leaves it as the file is.
    void startAtLoginFollowsTheEntry()
    {
        QTemporaryDir home;
        const QString dir = home.filePath("config/autostart");
        XdgAutostart autostart(dir, QCoreApplication::applicationFilePath());
        auto window = makeWindow(PanelWindow::Mode::Window);
        TrayController tray(
            *window, autostart, [] {}, std::make_unique<FakeTrayIcon>(true));
        QMenu *menu = tray.contextMenu();
        QAction *action = tray.startAtLoginAction();
        QVERIFY(action->isCheckable());
        QCOMPARE(menu->actions().at(1), action);
        bool shownEachTime = true;
        const auto openMenu = [&] {
            menu->popup(QPoint(10, 10)); // emits aboutToShow
            shownEachTime = shownEachTime && menu->isVisible();
            const bool checked = action->isChecked();
            menu->hide();
            return checked;
        };
        QVERIFY(!openMenu());

        // The user turns it on from the menu.
        action->trigger();
        QVERIFY(QFile::exists(autostart.entryPath()));
        QVERIFY(action->isChecked());
        QVERIFY(openMenu());

        // Deleted by hand: off at the next opening.
        QVERIFY(QFile::remove(autostart.entryPath()));
        QVERIFY(action->isChecked()); // not yet looked at
        QVERIFY(!openMenu());

        // Written by another tool, then switched off by a session settings tool.
        QFile entry(autostart.entryPath());
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write(autostartEntryText(QStringLiteral("/usr/bin/vyre-runner")).toUtf8());
        entry.close();
        QVERIFY(openMenu());
        QVERIFY(entry.open(QIODevice::Append));
        entry.write("Hidden=true\n");
        entry.close();
        QVERIFY(!openMenu());

        // Turning off from the menu removes the entry.
        action->trigger(); // on again, written anew
        QVERIFY(openMenu());
        action->trigger();
        QVERIFY(!QFile::exists(autostart.entryPath()));
        QVERIFY(!openMenu());

        // A change that fails is reported and the mark stays as the file is:
        // the autostart folder cannot be made where a file stands.
        QVERIFY(QDir(dir).removeRecursively());
        QFile blocker(dir);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QSignalSpy failed(&tray, &TrayController::startAtLoginFailed);
        action->trigger();
        QCOMPARE(failed.count(), 1);
        const QString message = failed.at(0).at(0).toString();
        QVERIFY2(message.startsWith("Start at login stays off: cannot create the folder " + dir),
                 qPrintable(message));
        QVERIFY(!action->isChecked());
        QVERIFY(!openMenu());
        QMessageBox *shown = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
                shown = box;
        }
        QVERIFY(shown);
        QCOMPARE(shown->text(), message);
        QVERIFY(!shown->isModal());
        shown->close();
        QVERIFY(shownEachTime);
    }

    // Where the compositor places windows (Wayland) the panel is a small
    // floating window: Escape and the host's click close it.
    void floatingPanelWhereTheCompositorPlaces()
    {
        auto window = makeWindow(PanelWindow::Mode::Window);
        auto owned = std::make_unique<FakeTrayIcon>(true, /*placesWindows=*/false);
        FakeTrayIcon *icon = owned.get();
        TrayController tray(
            *window, m_autostart, [] {}, std::move(owned));
        tray.start();
        QCOMPARE(window->mode(), PanelWindow::Mode::Floating);
        QVERIFY(!window->windowFlags().testFlag(Qt::Popup));
        // No title bar with minimise and maximise buttons: a frameless panel.
        QVERIFY(window->windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(!window->isVisible());
        Q_EMIT icon->activated(QPoint(5, 5));
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCOMPARE(window->minimumSize(), window->maximumSize()); // fixed: floated
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QVERIFY(!window->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!window->closedJustNow(), 2000);
        Q_EMIT icon->activated(QPoint());
        QVERIFY(window->isVisible());
        Q_EMIT icon->activated(QPoint());
        QVERIFY(!window->isVisible());
    }

    // Login race: the stand-in window is open when the icon comes. It closes
    // and leaves window mode for good: opened by the icon afterwards, the
    // panel closes on Escape and on the icon's click as if the icon had been
    // there from the start; the host's activation token goes to that opening.
    void standInGivesWayToTheIcon_data()
    {
        QTest::addColumn<bool>("placesWindows");
        QTest::newRow("X11: popup by the icon") << true;
        QTest::newRow("Wayland: floating panel") << false;
    }

    void standInGivesWayToTheIcon()
    {
        QFETCH(bool, placesWindows);
        auto window = makeWindow(PanelWindow::Mode::Popup);
        auto owned = std::make_unique<FakeTrayIcon>(false, placesWindows);
        FakeTrayIcon *icon = owned.get();
        TrayController tray(
            *window, m_autostart, [] {}, std::move(owned));
        tray.start();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCOMPARE(window->mode(), PanelWindow::Mode::Window);
        QVERIFY(!window->windowFlags().testFlag(Qt::FramelessWindowHint));

        icon->setHosted(true);
        QVERIFY(!window->isVisible());
        const PanelWindow::Mode byIcon =
            placesWindows ? PanelWindow::Mode::Popup : PanelWindow::Mode::Floating;
        QCOMPARE(window->mode(), byIcon);
        QVERIFY(window->windowFlags().testFlag(Qt::FramelessWindowHint));
        QCOMPARE(window->windowFlags().testFlag(Qt::Popup), placesWindows);

        // Right after the change: no reopen guard, the first click opens it.
        icon->activationToken = QStringLiteral("token-1");
        Q_EMIT icon->activated(QPoint());
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(icon->activationToken.isEmpty()); // taken for this opening
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QVERIFY(!window->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!window->closedJustNow(), 2000);
        Q_EMIT icon->activated(QPoint());
        QVERIFY(window->isVisible());
        Q_EMIT icon->activated(QPoint()); // the icon's click closes it too
        QVERIFY(!window->isVisible());
        // A second start opens it, the same kind of panel.
        QTRY_VERIFY_WITH_TIMEOUT(!window->closedJustNow(), 2000);
        tray.openPanel();
        QVERIFY(window->isVisible());
        QCOMPARE(window->mode(), byIcon);
        window->close();
        // The menu's "Open panel" takes the proof the host handed over with
        // the click on its entry.
        QTRY_VERIFY_WITH_TIMEOUT(!window->closedJustNow(), 2000);
        icon->activationToken = QStringLiteral("token-2");
        tray.contextMenu()->actions().constFirst()->trigger();
        QVERIFY(window->isVisible());
        QVERIFY(icon->activationToken.isEmpty());
        window->close();
    }

    // The content is made when it is first needed, whatever opens the panel,
    // or ahead of that; once.
    void viewMadeWhenFirstNeeded_data()
    {
        QTest::addColumn<bool>("hosted");
        QTest::addColumn<bool>("madeAhead");
        QTest::newRow("the icon's first click") << true << false;
        QTest::newRow("made ahead of the first click") << true << true;
        QTest::newRow("no tray: the window at start") << false << false;
    }

    void viewMadeWhenFirstNeeded()
    {
        QFETCH(bool, hosted);
        QFETCH(bool, madeAhead);
        int made = 0;
        PanelWindow window([this, &made] {
            ++made;
            auto *view = new RunnerMenuView(m_actions);
            view->setContent(buildPanelContent(fixtures::launchPanelState()));
            return view;
        });
        auto owned = std::make_unique<FakeTrayIcon>(hosted);
        FakeTrayIcon *icon = owned.get();
        TrayController tray(
            window, m_autostart, [] {}, std::move(owned));
        tray.start();
        QCOMPARE(made, hosted ? 0 : 1);
        QCOMPARE(window.view() != nullptr, !hosted);
        if (madeAhead) {
            window.buildView();
            QCOMPARE(made, 1);
            QVERIFY(!window.isVisible());
        }
        if (hosted)
            Q_EMIT icon->activated(QPoint());
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(made, 1);
        QCOMPARE(window.height(), window.view()->contentHeight());
        QVERIFY(window.view()->isVisible());
        window.buildView();
        QCOMPARE(made, 1);
        window.close();
    }

    // The host comes after the start, leaves and comes back: the panel is the
    // window until then, and follows each change.
    void hostThatComesAndGoes()
    {
        auto window = makeWindow(PanelWindow::Mode::Popup);
        auto owned = std::make_unique<FakeTrayIcon>(false);
        FakeTrayIcon *icon = owned.get();
        TrayController tray(
            *window, m_autostart, [] {}, std::move(owned));
        tray.start();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCOMPARE(window->mode(), PanelWindow::Mode::Window);
        // The stand-in window gives way to the icon.
        icon->setHosted(true);
        QCOMPARE(window->mode(), PanelWindow::Mode::Popup);
        QVERIFY(!window->isVisible());
        Q_EMIT icon->activated(QPoint());
        QVERIFY(window->isVisible());
        QVERIFY(window->windowFlags().testFlag(Qt::Popup));
        // The icon goes while the panel is open: it stays open, as the window.
        icon->setHosted(false);
        QCOMPARE(window->mode(), PanelWindow::Mode::Window);
        QVERIFY(window->isVisible());
        QVERIFY(!window->windowFlags().testFlag(Qt::Popup));
        // Closed without a host, a second start opens it.
        window->close();
        icon->setHosted(true);
        icon->setHosted(false);
        QVERIFY(!window->isVisible());
        tray.openPanel();
        QVERIFY(window->isVisible());
    }
    // Whatever the style draws and whatever its palette, the panel's texts lie
    // on the panel's own background: no band of another colour behind a label.
    void labelsLieOnThePanelsBackground_data()
    {
        QTest::addColumn<PanelWindow::Mode>("mode");
        QTest::addColumn<QString>("style");
        const QString filling = QStringLiteral("frame-filling");
        QTest::newRow("floating, Fusion")
            << PanelWindow::Mode::Floating << QStringLiteral("Fusion");
        QTest::newRow("floating, a style that fills frames with Base")
            << PanelWindow::Mode::Floating << filling;
        QTest::newRow("popup, a style that fills frames with Base")
            << PanelWindow::Mode::Popup << filling;
        QTest::newRow("window, a style that fills frames with Base")
            << PanelWindow::Mode::Window << filling;
        QTest::newRow("floating, Breeze")
            << PanelWindow::Mode::Floating << QStringLiteral("Breeze");
    }
    void labelsLieOnThePanelsBackground()
    {
        QFETCH(PanelWindow::Mode, mode);
        QFETCH(QString, style);
        const QString before = QApplication::style()->name();
        auto restore = qScopeGuard([&] { QApplication::setStyle(before); });
        if (style == QLatin1String("frame-filling")) {
            QApplication::setStyle(new FrameFillingStyle);
        } else if (QStyle *named = QStyleFactory::create(style)) {
            QApplication::setStyle(named);
        } else {
            QSKIP(qPrintable(style + QStringLiteral(" is not installed here")));
        }
        auto window = makeWindow(mode);
        // Window and Base as Breeze 6's light colours: a light grey and white.
        QPalette palette = window->palette();
        palette.setColor(QPalette::Window, QColor(0xef, 0xf0, 0xf1));
        palette.setColor(QPalette::Base, QColor(0xff, 0xff, 0xff));
        window->setPalette(palette);
        window->openAt(QRect(10, 10, 20, 20));
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const QImage shot = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        RunnerMenuView *view = window->view();
        // Inside the column's margin, above its first row: the panel itself.
        const QRgb panel = shot.pixel(view->mapTo(
            window.get(), QPoint(RunnerMenuView::kMargin / 2, RunnerMenuView::kMargin / 2)));
        int labels = 0;
        for (QWidget *label : view->findChildren<QWidget *>()) {
            if (!label->isVisible() ||
                (!qobject_cast<WrappingLabel *>(label) && !qobject_cast<ElidedLabel *>(label)))
                continue;
            ++labels;
            const QRect area(label->mapTo(window.get(), QPoint(0, 0)), label->size());
            const QRgb behind = commonestColour(shot, area & shot.rect());
            QVERIFY2(behind == panel,
                     qPrintable(QStringLiteral("%1 behind the %2 at %3,%4; %5 around it")
                                    .arg(rgbText(behind), label->metaObject()->className())
                                    .arg(area.x())
                                    .arg(area.y())
                                    .arg(rgbText(panel))));
        }
        QVERIFY2(labels >= 4, qPrintable(QString::number(labels)));
        // The floating panel, frameless, still shows where it ends: the style's frame.
        if (mode == PanelWindow::Mode::Floating) {
            const QRgb edge = shot.pixel(0, shot.height() / 2);
            QVERIFY2(edge != panel, qPrintable(rgbText(edge)));
        }
        window->close();
    }

    // A text taller than the screen is read in the panel to its last line:
    // scrolled to the end, the last line is in view and drawn, and it can be
    // selected and copied with the mouse there.
    void wholeTextIsReadableToTheLastLine_data()
    {
        QTest::addColumn<QString>("text");
        QStringList lines;
        for (int i = 1; i <= 300; ++i)
            lines << QStringLiteral("status line %1 of 300: runner ok").arg(i);
        QTest::newRow("300-line status") << lines.join(u'\n');
        QTest::newRow("16 MiB output, one line") << QString(16 * 1024 * 1024, u'x');
        const QString line = QStringLiteral("mission-%1.json synced\n");
        QTest::newRow("16 MiB output in lines")
            << QString(line.arg(0)).repeated(16 * 1024 * 1024 / line.size()) +
                   QStringLiteral("the last line");
    }
    void wholeTextIsReadableToTheLastLine()
    {
        QFETCH(QString, text);
        PanelState state = fixtures::launchPanelState();
        state.pairingStatus = text;
        auto *view = new RunnerMenuView(m_actions);
        view->setContent(buildPanelContent(state));
        PanelWindow window(view, PanelWindow::Mode::Window);
        window.openAt(QRect());
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *label =
            qobject_cast<WrappingLabel *>(view->itemWidget(PanelElementId::PairingStatus, 0));
        auto *scroll = window.findChild<QScrollArea *>();
        QVERIFY(label && scroll);
        QWidget *viewport = scroll->viewport();
        const qsizetype n = text.size();
        // A long text scrolls in a box of its own; a shorter one makes the
        // panel taller than the screen, and the panel scrolls.
        QCOMPARE(label->isBoxed(), n > WrappingLabel::kExactChars);
        if (!label->isBoxed())
            QVERIFY(scroll->verticalScrollBar()->isVisible());
        // Blocks drawn for the first time may correct the height: scroll to
        // the end again until it holds. A text too tall for the column has a
        // box of its own: Ctrl+End takes it to its end.
        auto lastCaretInView = [&] {
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
            QTest::keyClick(label, Qt::Key_End, Qt::ControlModifier);
            const QRect caret = label->cursorRect(n);
            const QRect inView(label->mapTo(viewport, caret.topLeft()), caret.size());
            return view->height() == view->contentHeight() && label->rect().contains(caret) &&
                   viewport->rect().contains(inView);
        };
        QTRY_VERIFY_WITH_TIMEOUT(lastCaretInView(), 20000);
        QTRY_VERIFY(lastCaretInView());
        const QRect caret = label->cursorRect(n);
        // The last line is drawn: between the line's start and the caret
        // there are pixels that are not the background beside the text.
        const QImage shot = viewport->grab().toImage();
        const QPoint lineStart = label->mapTo(viewport, QPoint(0, caret.top()));
        const QRgb background =
            shot.pixel(viewport->width() - 1, lineStart.y() + caret.height() / 2);
        int inked = 0;
        for (int y = lineStart.y(); y < lineStart.y() + caret.height(); ++y) {
            for (int x = lineStart.x(); x < label->mapTo(viewport, caret.topLeft()).x(); ++x)
                inked += shot.pixel(x, y) != background;
        }
        QVERIFY2(inked > 10, qPrintable(QString::number(inked)));
        // Selected with the mouse from the start of the last line to its end.
        const qsizetype first = label->positionAt(QPoint(0, caret.center().y()));
        QVERIFY2(first > n - 100 && first < n, qPrintable(QString::number(n - first)));
        QApplication::clipboard()->clear();
        QTest::mousePress(label, Qt::LeftButton, {}, QPoint(0, caret.center().y()));
        QTest::mouseMove(label, caret.center() + QPoint(4, 0));
        QTest::mouseRelease(label, Qt::LeftButton, {}, caret.center() + QPoint(4, 0));
        QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), text.sliced(first));
    }
};

QTEST_MAIN(TestPanelWindow)
#include "tst_panelwindow.moc"
