// The drawn panel follows its content: texts, presence, enabled state, in-place
// updates, layout metrics, icons, and every control calling its action.

#include "common/PanelFixtures.h"
#include "panel/BusyIndicator.h"
#include "panel/ElidedLabel.h"
#include "panel/PanelActions.h"
#include "panel/PanelIcons.h"
#include "panel/PanelStyle.h"
#include "panel/RunnerMenuView.h"
#include "panel/TargetsMenuButton.h"
#include "panel/WrappingLabel.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using Id = PanelElementId;

// Lets the enum travel in a QVariant, which is how buttonsCallTheirAction() gets it from its data
// table. It has to stand at namespace scope, ahead of the first use as a column type.
Q_DECLARE_METATYPE(PanelActionKind)

namespace {

/// Records every call; optionally plays the model by changing the state.
class RecordingActions : public PanelActions
{
public:
    // One entry per call, in the order they came, so a comparison with a whole list also catches a
    // call made twice or one nobody asked for. A toggle carries its arguments:
    // "setTargetSelected:cursor:true".
    QStringList calls;
    // Empty by default, in which case a toggle is written down and nothing else happens. What is
    // set here usually refers to a test's locals, so it must not be called once that test has
    // returned.
    std::function<void(const QString &, bool)> onToggle;

    void download() override { calls << QStringLiteral("download"); }
    void startRunner() override { calls << QStringLiteral("startRunner"); }
    void stopRunner() override { calls << QStringLiteral("stopRunner"); }
    void useICloudLane() override { calls << QStringLiteral("useICloudLane"); }
    void chooseFolderLane() override { calls << QStringLiteral("chooseFolderLane"); }
    void setTargetSelected(const QString &id, bool selected) override
    {
        // Written down before onToggle runs, so the entry is there whatever the callback does to
        // the view.
        calls << QStringLiteral("setTargetSelected:%1:%2").arg(id, selected ? "true" : "false");
        if (onToggle)
            onToggle(id, selected);
    }
    void registerSelected() override { calls << QStringLiteral("registerSelected"); }
    void refresh() override { calls << QStringLiteral("refresh"); }
    void quit() override { calls << QStringLiteral("quit"); }
};

// Reads a text through the two label classes of the panel. A null widget fails both casts and ends
// at the placeholder, so a missing item shows up as a failed comparison that can be read, not as a
// crash.
QString textOf(QWidget *w)
{
    if (auto *l = qobject_cast<WrappingLabel *>(w))
        return l->text();
    if (auto *l = qobject_cast<ElidedLabel *>(w))
        return l->text();
    return QStringLiteral("<not a text>");
}

/// Writes a `size` PNG filled with `colour` as the brand image into `dir`.
void writeBrandImage(const QString &dir, QSize size, QColor colour)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    // A failed check is recorded as a failure of the running test function, but as a plain return
    // it leaves this helper, not the caller.
    QVERIFY(image.save(QDir(dir).filePath(kBrandIconFile)));
}

// The icon as the header label holds it, in device pixels: at a ratio of 2, an 18 by 18 icon comes
// back as 36 by 36. The image is null when the first header item is no QLabel, which callers can
// test for.
QImage headerIcon(RunnerMenuView &view)
{
    auto *label = qobject_cast<QLabel *>(view.itemWidget(Id::Header, 0));
    if (!label)
        return {};
    return label->pixmap().toImage();
}

} // namespace

// Each test turns a PanelState into content with buildPanelContent(), hands it to a RunnerMenuView
// and looks at the widgets by element id and item index. Changing the state has no effect on a
// view until setContent() is called with content built anew. The views report clicks to the shared
// m_actions, which init() empties between tests.
class TestMenuView : public QObject
{
    Q_OBJECT

    RecordingActions m_actions;
    // Holds the brand image for the whole run. Tests that need a missing, damaged or oddly shaped
    // image make a directory of their own and leave this one as it is.
    QTemporaryDir m_resources;

    // Builds, sizes and shows a view which the caller then owns. The content goes in before the
    // resize because contentHeight() is measured from it, and the window is shown because
    // visibility, layout and mouse events are checked on it. A QVERIFY cannot be used in a
    // function that returns a value, so a panel that does not appear gives a warning and the
    // test's own checks decide.
    std::unique_ptr<RunnerMenuView> shownView(const PanelState &state)
    {
        auto view = std::make_unique<RunnerMenuView>(m_actions, m_resources.path());
        view->setContent(buildPanelContent(state));
        view->resize(RunnerMenuView::kWidth, view->contentHeight());
        view->show();
        if (!QTest::qWaitForWindowExposed(view.get()))
            qWarning("panel not exposed");
        return view;
    }

    /// The view as the panel window holds it: in a scroll area of a screen's
    /// height, so only what is in view is drawn however tall the content.
    std::unique_ptr<QScrollArea> scrolledView(const PanelState &state)
    {
        auto area = std::make_unique<QScrollArea>();
        // A bare pointer is right here: setWidget() below hands the view to the scroll area, which
        // deletes it. Callers therefore keep the area alive for as long as they use the view.
        auto *view = new RunnerMenuView(m_actions, m_resources.path());
        view->setContent(buildPanelContent(state));
        view->resize(RunnerMenuView::kWidth, view->contentHeight());
        area->setWidget(view);
        area->resize(RunnerMenuView::kWidth + 20, 800);
        area->show();
        if (!QTest::qWaitForWindowExposed(area.get()))
            qWarning("panel not exposed");
        return area;
    }

private Q_SLOTS:
    // Solid red is what brandIcon() looks for: one pixel in the middle then tells the image from
    // the fallback glyph. A failure in this function keeps the tests from running at all.
    void initTestCase()
    {
        QVERIFY(m_resources.isValid());
        writeBrandImage(m_resources.path(), {64, 64}, Qt::red);
    }
    // Qt Test runs this before each test function and again before each data row. Putting a fresh
    // object in place drops the recorded calls as well as an onToggle left behind by a test that
    // failed halfway, whose captured locals are gone.
    void init() { m_actions = RecordingActions(); }

    // The first half checks the launch state, the second sends new content to the same view, so it
    // covers updating as well as building.
    void textsFollowContent()
    {
        PanelState s = fixtures::launchPanelState();
        auto view = shownView(s);
        QCOMPARE(textOf(view->itemWidget(Id::Header, 1)), QStringLiteral("VYRE Desktop Runner"));
        QCOMPARE(textOf(view->itemWidget(Id::BuildLine, 0)),
                 QStringLiteral("Build 41 · checking…"));
        QCOMPARE(textOf(view->itemWidget(Id::PairingStatus, 0)), QStringLiteral("Not paired."));
        QCOMPARE(textOf(view->itemWidget(Id::RunnerStatus, 0)), QStringLiteral("Runner: off"));
        QCOMPARE(textOf(view->itemWidget(Id::KeyStatus, 0)), QStringLiteral("Key: checking…"));
        QCOMPARE(textOf(view->itemWidget(Id::LaneRow, 1)), QStringLiteral("iCloud (app default)"));
        QCOMPARE(view->targetsButton()->summary(), QStringLiteral("Claude Desktop"));

        s.pairingStatus = QStringLiteral("Paired ✓ — registered: claude-desktop\nstatus: ok");
        s.updatesStatusText = QStringLiteral("up to date");
        s.runnerStatusText = QStringLiteral("Runner: on");
        s.runnerLaneLabel = QStringLiteral("Missions");
        // A QSet has no order and Codex is named first here, yet the summary below must read
        // "Claude Code, Codex": the order of the menu, not that of the selection.
        s.selectedTargets = {QStringLiteral("codex"), QStringLiteral("claude-code")};
        view->setContent(buildPanelContent(s));
        QCOMPARE(textOf(view->itemWidget(Id::PairingStatus, 0)), s.pairingStatus);
        QCOMPARE(textOf(view->itemWidget(Id::BuildLine, 0)),
                 QStringLiteral("Build 41 · up to date"));
        QCOMPARE(textOf(view->itemWidget(Id::RunnerStatus, 0)), QStringLiteral("Runner: on"));
        QCOMPARE(textOf(view->itemWidget(Id::LaneRow, 1)), QStringLiteral("Missions"));
        QCOMPARE(view->targetsButton()->summary(), QStringLiteral("Claude Code, Codex"));
    }

    // Tags and entities must come back as the characters they are, from the label as well as from
    // its accessible name. A label that guessed at rich text would show a bold word and lose the
    // rest.
    void markupIsShownAsText()
    {
        PanelState s = fixtures::launchPanelState();
        s.pairingStatus = QStringLiteral("<b>bold</b> &amp; <img src=x>");
        auto view = shownView(s);
        auto *label = qobject_cast<WrappingLabel *>(view->itemWidget(Id::PairingStatus, 0));
        QVERIFY(label);
        QCOMPARE(label->text(), s.pairingStatus);
        // Assistive technology reads it as a static text.
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(label);
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), QAccessible::StaticText);
        QCOMPARE(accessible->text(QAccessible::Name), s.pairingStatus);
    }

    void presenceFollowsContent()
    {
        PanelState s = fixtures::launchPanelState();
        auto view = shownView(s);
        // An element may be absent or merely hidden, and both count as not visible. isVisible() is
        // also false while the window itself is hidden, so this works just on a view that has been
        // shown.
        auto visible = [&](Id id) {
            return view->elementWidget(id) && view->elementWidget(id)->isVisible();
        };
        QVERIFY(!visible(Id::PairingError));
        QVERIFY(!visible(Id::RunnerError));
        QVERIFY(!visible(Id::UpdateBanner));
        // An idle panel holds no spinner at all, not a hidden one.
        QCOMPARE(view->findChildren<BusyIndicator *>().size(), 0);

        s.pairingLastError = QString(); // present but empty still shows the line
        s.runnerLastError = QStringLiteral("systemd said no");
        s.updatesAvailable =
            PanelState::UpdateOffer{QStringLiteral("42"), QStringLiteral("https://x/42")};
        s.pairingIsWorking = true;
        view->setContent(buildPanelContent(s));
        QVERIFY(visible(Id::PairingError));
        QCOMPARE(textOf(view->itemWidget(Id::PairingError, 0)), QString());
        QVERIFY(visible(Id::RunnerError));
        QCOMPARE(textOf(view->itemWidget(Id::RunnerError, 0)), QStringLiteral("systemd said no"));
        QVERIFY(visible(Id::UpdateBanner));
        QCOMPARE(textOf(view->itemWidget(Id::UpdateBanner, 1)),
                 QStringLiteral("Update available — build 42"));
        auto *spinner = qobject_cast<BusyIndicator *>(view->itemWidget(Id::Header, 3));
        QVERIFY(spinner);
        QVERIFY(spinner->isVisible());
        QVERIFY(spinner->isAnimating());
        // The spinner sits at the trailing edge of the header row.
        QCOMPARE(spinner->geometry().right(), view->elementWidget(Id::Header)->width() - 1);

        s = fixtures::launchPanelState();
        view->setContent(buildPanelContent(s));
        QVERIFY(!visible(Id::PairingError));
        QVERIFY(!visible(Id::RunnerError));
        QVERIFY(!visible(Id::UpdateBanner));
        // Retried while events run, since the old spinner may be deleted later and not within
        // setContent().
        QTRY_COMPARE(view->findChildren<BusyIndicator *>().size(), 0);
    }

    // An idle application never wakes up: the spinner of a panel that is
    // closed (a tray app's usual state) keeps its timer stopped.
    void spinnerAnimatesOnlyWhileShown()
    {
        PanelState s = fixtures::launchPanelState();
        s.pairingIsWorking = true;
        // Not made by shownView(): the first check needs a view that has its spinner but was not
        // shown yet.
        RunnerMenuView view(m_actions, m_resources.path());
        view.setContent(buildPanelContent(s));
        // A QPointer turns null when its widget is deleted. The last check needs that, as
        // setContent() may remove the spinner or keep it still, and a plain pointer could dangle
        // there.
        QPointer<BusyIndicator> spinner =
            qobject_cast<BusyIndicator *>(view.itemWidget(Id::Header, 3));
        QVERIFY(spinner);
        QVERIFY(!spinner->isAnimating());

        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(spinner->isAnimating());
        view.hide();
        QVERIFY(!spinner->isAnimating());

        // The work ends while the panel is closed: the spinner is gone, or
        // at least still, when the panel opens again.
        s.pairingIsWorking = false;
        view.setContent(buildPanelContent(s));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(!spinner || !spinner->isAnimating());
    }

    // Compares pointers, not looks: updating must reuse the widgets. Keyboard focus, a text
    // selection or an open menu belong to a widget and would be lost if it were replaced by an
    // equal one.
    void updatesKeepWidgets()
    {
        PanelState s = fixtures::launchPanelState();
        auto view = shownView(s);
        // Download is not in the list, because its banner comes and goes in the rounds below and
        // is absent at launch.
        const QList<PanelActionKind> kinds{
            PanelActionKind::StartRunner, PanelActionKind::Stop,     PanelActionKind::ICloudLane,
            PanelActionKind::FolderLane,  PanelActionKind::Register, PanelActionKind::Refresh,
            PanelActionKind::Quit};
        QList<QAbstractButton *> buttons;
        for (PanelActionKind k : kinds)
            buttons << view->buttonFor(k);
        // Without this, a button missing before and after would compare equal below and pass as
        // kept.
        QVERIFY(!buttons.contains(nullptr));
        QWidget *title = view->itemWidget(Id::Header, 1);
        QWidget *icon = view->itemWidget(Id::Header, 0);
        QWidget *status = view->itemWidget(Id::PairingStatus, 0);
        QWidget *lane = view->itemWidget(Id::LaneRow, 1);
        TargetsMenuButton *menuButton = view->targetsButton();
        const QList<QAction *> toggles = menuButton->targetsMenu()->actions();
        QCOMPARE(toggles.size(), 7);

        // Every kind of change, there and back again.
        for (int round = 0; round < 2; ++round) {
            // Round 0 switches on the spinner, both error lines and the banner and empties the
            // selection; round 1 takes them away again and selects Cursor. Rows are thus inserted
            // and removed around the widgets that must stay.
            s.pairingIsWorking = round == 0;
            s.pairingLastError =
                round == 0 ? std::optional<QString>(QStringLiteral("e")) : std::nullopt;
            s.runnerLastError = s.pairingLastError;
            // Turns opposite to the other switches, so the header icon changes its source while
            // its label has to stay the same widget.
            s.brandIconAvailable = round == 1;
            if (round == 0)
                s.updatesAvailable =
                    PanelState::UpdateOffer{QStringLiteral("42"), QStringLiteral("https://x")};
            else
                s.updatesAvailable.reset();
            s.pairingStatus = QStringLiteral("round %1").arg(round);
            s.selectedTargets =
                round == 0 ? QSet<QString>{} : QSet<QString>{QStringLiteral("cursor")};
            view->setContent(buildPanelContent(s));

            for (qsizetype i = 0; i < kinds.size(); ++i)
                QCOMPARE(view->buttonFor(kinds[i]), buttons[i]);
            QCOMPARE(view->itemWidget(Id::Header, 1), title);
            QCOMPARE(view->itemWidget(Id::Header, 0), icon);
            QCOMPARE(view->itemWidget(Id::PairingStatus, 0), status);
            QCOMPARE(view->itemWidget(Id::LaneRow, 1), lane);
            QCOMPARE(view->targetsButton(), menuButton);
            QCOMPARE(menuButton->targetsMenu()->actions(), toggles);
            QCOMPARE(textOf(status), s.pairingStatus);
        }
    }

    // Running pairing work blocks Register and nothing else: the other buttons, the targets button
    // and its menu items stay enabled. The offer is set so that there is a Download button to ask.
    void enabledState()
    {
        PanelState s = fixtures::launchPanelState();
        s.updatesAvailable =
            PanelState::UpdateOffer{QStringLiteral("42"), QStringLiteral("https://x")};
        auto view = shownView(s);
        QVERIFY(view->buttonFor(PanelActionKind::Register)->isEnabled());
        s.pairingIsWorking = true;
        view->setContent(buildPanelContent(s));
        QVERIFY(!view->buttonFor(PanelActionKind::Register)->isEnabled());
        for (PanelActionKind k :
             {PanelActionKind::Download, PanelActionKind::StartRunner, PanelActionKind::Stop,
              PanelActionKind::ICloudLane, PanelActionKind::FolderLane, PanelActionKind::Refresh,
              PanelActionKind::Quit})
            QVERIFY(view->buttonFor(k)->isEnabled());
        QVERIFY(view->targetsButton()->isEnabled());
        for (QAction *a : view->targetsButton()->targetsMenu()->actions())
            QVERIFY(a->isEnabled());
        s.pairingIsWorking = false;
        view->setContent(buildPanelContent(s));
        QVERIFY(view->buttonFor(PanelActionKind::Register)->isEnabled());
    }

    // One row per kind of button: the text on it and the entry RecordingActions writes when it is
    // clicked. A new kind of action needs a row here to be covered.
    void buttonsCallTheirAction_data()
    {
        QTest::addColumn<PanelActionKind>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("call");
        QTest::newRow("download") << PanelActionKind::Download << "Download"
                                  << "download";
        QTest::newRow("start") << PanelActionKind::StartRunner << "Start runner"
                               << "startRunner";
        QTest::newRow("stop") << PanelActionKind::Stop << "Stop"
                              << "stopRunner";
        QTest::newRow("icloud") << PanelActionKind::ICloudLane << "iCloud"
                                << "useICloudLane";
        QTest::newRow("folder") << PanelActionKind::FolderLane << "Folder…"
                                << "chooseFolderLane";
        QTest::newRow("register") << PanelActionKind::Register << "Register"
                                  << "registerSelected";
        QTest::newRow("refresh") << PanelActionKind::Refresh << "Refresh"
                                 << "refresh";
        QTest::newRow("quit") << PanelActionKind::Quit << "Quit"
                              << "quit";
    }
    void buttonsCallTheirAction()
    {
        QFETCH(PanelActionKind, kind);
        QFETCH(QString, title);
        QFETCH(QString, call);
        PanelState s = fixtures::launchPanelState();
        // Set for all rows, though Download alone needs it: that button sits in the update banner.
        s.updatesAvailable =
            PanelState::UpdateOffer{QStringLiteral("42"), QStringLiteral("https://x")};
        auto view = shownView(s);
        QAbstractButton *button = view->buttonFor(kind);
        QVERIFY(button);
        QCOMPARE(button->text(), title);
        QVERIFY(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
        // Compares the whole list, so a click that calls a second action, or the right one twice,
        // fails too.
        QCOMPARE(m_actions.calls, QStringList{call});
    }

    // enabledState() reads the flag; this one sends a real click and checks that no action comes
    // of it.
    void disabledRegisterDoesNothing()
    {
        PanelState s = fixtures::launchPanelState();
        s.pairingIsWorking = true;
        auto view = shownView(s);
        QTest::mouseClick(view->buttonFor(PanelActionKind::Register), Qt::LeftButton);
        QCOMPARE(m_actions.calls, QStringList{});
    }

    void menuTogglesStayOpenAndFollowTheModel()
    {
        PanelState s = fixtures::launchPanelState();
        auto view = shownView(s);
        // The callback below refers to s and to this view, both local to the test. It calls
        // setContent() while the menu is still handling the click, so the menu and its actions
        // have to survive an update made from inside their own signal.
        RunnerMenuView *v = view.get();
        // Play the model: every toggle writes the selection and rebuilds the content.
        m_actions.onToggle = [&s, v](const QString &id, bool selected) {
            if (selected)
                s.selectedTargets.insert(id);
            else
                s.selectedTargets.remove(id);
            v->setContent(buildPanelContent(s));
        };
        TargetsMenuButton *button = view->targetsButton();
        QMenu *menu = button->targetsMenu();
        QStringList labels;
        QList<bool> checked;
        for (QAction *a : menu->actions()) {
            labels << a->text();
            checked << a->isChecked();
            QVERIFY(a->isCheckable());
        }
        // The order is part of the contract. The tests pick items by position, 3 for Cursor and 0
        // for Claude Desktop, and the summary names the selected ones in the same order.
        QCOMPARE(labels, (QStringList{"Claude Desktop", "Claude Code", "Codex", "Cursor",
                                      "Windsurf", "VS Code", "Antigravity"}));
        QCOMPARE(checked, (QList<bool>{true, false, false, false, false, false, false}));

        // popup() returns at once, where exec() would hold the test in a loop of its own until the
        // menu closed.
        menu->popup(button->mapToGlobal(QPoint(0, button->height())));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QAction *cursor = menu->actions().at(3);
        QAction *desktop = menu->actions().at(0);
        // Actions are not widgets, so the click goes to the menu, at the middle of the item's
        // rectangle in the menu's own coordinates.
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(cursor).center());
        QCOMPARE(m_actions.calls, QStringList{"setTargetSelected:cursor:true"});
        QVERIFY(menu->isVisible());
        QVERIFY(cursor->isChecked());
        // Claude Desktop was selected at launch and Cursor joins it. The text comes by way of the
        // callback: click, action, changed state, new content, new summary.
        QCOMPARE(button->summary(), QStringLiteral("Claude Desktop, Cursor"));

        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(desktop).center());
        QCOMPARE(m_actions.calls.last(), QStringLiteral("setTargetSelected:claude-desktop:false"));
        QVERIFY(menu->isVisible());
        QVERIFY(!desktop->isChecked());
        QCOMPARE(button->summary(), QStringLiteral("Cursor"));
        QCOMPARE(menu->actions().size(), 7);
        menu->hide();
        // The callback refers to locals that end with this function, while m_actions lives on.
        // When a check above returns early, init() does the same before the next test.
        m_actions.onToggle = nullptr;
    }

    // Splits the click into its parts. keyboardFirst makes another item active beforehand,
    // pressedItem is the position the button goes down on, and the release is on Cursor in all
    // rows. An empty calls list means the release must toggle nothing.
    void menuTogglesTheItemUnderTheClick_data()
    {
        QTest::addColumn<bool>("keyboardFirst");
        QTest::addColumn<int>("pressedItem"); // -1: no press
        QTest::addColumn<QStringList>("calls");
        // No pointer movement anywhere: the press and the release arrive at the
        // item straight after the menu opened (touch, a pen, a resting pointer).
        QTest::newRow("click, no move")
            << false << 3 << QStringList{"setTargetSelected:cursor:true"};
        // The keyboard left another item active; the click is on Cursor.
        QTest::newRow("another item active")
            << true << 3 << QStringList{"setTargetSelected:cursor:true"};
        // Pressed on Codex, released on Cursor: the item under the release.
        QTest::newRow("released on another item")
            << false << 2 << QStringList{"setTargetSelected:cursor:true"};
        // A release without a press in the menu ends the click that opened it.
        QTest::newRow("release only") << false << -1 << QStringList{};
    }

    void menuTogglesTheItemUnderTheClick()
    {
        QFETCH(bool, keyboardFirst);
        QFETCH(int, pressedItem);
        QFETCH(QStringList, calls);
        PanelState s = fixtures::launchPanelState();
        auto view = shownView(s);
        TargetsMenuButton *button = view->targetsButton();
        QMenu *menu = button->targetsMenu();
        menu->popup(button->mapToGlobal(QPoint(0, button->height())));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QAction *cursor = menu->actions().at(3);
        if (keyboardFirst) {
            // One Down key in the freshly opened menu activates an item near the top, while Cursor
            // is the fourth. The line below makes sure of it, or the row would prove nothing.
            QTest::keyClick(menu, Qt::Key_Down);
            QVERIFY(menu->activeAction() && menu->activeAction() != cursor);
        }
        if (pressedItem >= 0) {
            QAction *pressed = menu->actions().at(pressedItem);
            // Press and release are sent apart, so the state between them can be checked: the
            // pressed item is active, yet no action has been called.
            QTest::mousePress(menu, Qt::LeftButton, {}, menu->actionGeometry(pressed).center());
            // The press neither closes the menu nor toggles anything yet.
            QVERIFY(menu->isVisible());
            QCOMPARE(menu->activeAction(), pressed);
            QVERIFY(m_actions.calls.isEmpty());
        }
        QTest::mouseRelease(menu, Qt::LeftButton, {}, menu->actionGeometry(cursor).center());
        QCOMPARE(m_actions.calls, calls);
        // No onToggle is set here and the content is not rebuilt, so the check mark is the menu's
        // own doing. It must agree with the expected calls: one call means checked, none means
        // unchecked.
        QCOMPARE(cursor->isChecked(), !calls.isEmpty());
        QVERIFY(menu->isVisible());
        QVERIFY(menu->actions().at(0)->isChecked()); // the others as they were
        QVERIFY(!menu->actions().at(2)->isChecked());
        menu->hide();
    }

    // The column is 320 wide with a margin of 12 on both sides, which leaves 296 for the rows.
    // QRect::bottom() is the last row inside a rectangle, so the gaps are taken with one
    // subtracted: a divider ending at row 50 and a line starting at row 61 are 10 apart.
    void metrics()
    {
        PanelState s = fixtures::launchPanelState();
        auto view = shownView(s);
        QCOMPARE(view->width(), 320);
        QWidget *header = view->elementWidget(Id::Header);
        QWidget *footer = view->elementWidget(Id::Footer);
        QCOMPARE(header->geometry().topLeft(), QPoint(12, 12));
        QCOMPARE(header->width(), 296);
        QCOMPARE(view->height() - 1 - footer->geometry().bottom(), 12);
        // No banner: the runner status line sits 10 points under the first divider.
        QCOMPARE(view->elementWidget(Id::RunnerStatus)->geometry().top() -
                     view->elementWidget(Id::TopDivider)->geometry().bottom() - 1,
                 10);
        s.updatesAvailable =
            PanelState::UpdateOffer{QStringLiteral("42"), QStringLiteral("https://x")};
        view->setContent(buildPanelContent(s));
        // The view is not in a layout that would resize it, so the test gives it the new height
        // itself. The positions are then retried, as they settle when the layout runs.
        view->resize(320, view->contentHeight());
        QTRY_COMPARE(view->elementWidget(Id::UpdateBanner)->geometry().top() -
                         view->elementWidget(Id::TopDivider)->geometry().bottom() - 1,
                     10);
        QCOMPARE(view->elementWidget(Id::RunnerStatus)->geometry().top() -
                     view->elementWidget(Id::UpdateBanner)->geometry().bottom() - 1,
                 10);
        // Icons and trailing buttons.
        QCOMPARE(view->itemWidget(Id::Header, 0)->size(), QSize(18, 18));
        QAbstractButton *download = view->buttonFor(PanelActionKind::Download);
        // Maps the point just past the button's last column, so no 1 is subtracted here: flush
        // with the margin is exactly 308.
        QCOMPARE(download->mapTo(view.get(), QPoint(download->width(), 0)).x(), 320 - 12);
        QAbstractButton *quit = view->buttonFor(PanelActionKind::Quit);
        QCOMPARE(quit->mapTo(view.get(), QPoint(quit->width(), 0)).x(), 320 - 12);
        QAbstractButton *start = view->buttonFor(PanelActionKind::StartRunner);
        QCOMPARE(start->mapTo(view.get(), QPoint(0, 0)).x(), 12);
    }

    void wholeTextsAreShownAndSelectable()
    {
        PanelState s = fixtures::launchPanelState();
        // Four lines by their line breaks, with marks beyond ASCII and a path whose long folder
        // name offers no space to wrap at.
        s.pairingStatus =
            QStringLiteral("Registered ✓\nclaude-desktop: ok\n"
                           "/home/someone/Library/Mobile/"
                           "VYREMissionsAFolderNameWithoutAnySpacesThatIsFarWiderThanThePanel/x\n"
                           "last line");
        s.pairingLastError = QStringLiteral("error line");
        auto view = shownView(s);
        auto *status = qobject_cast<WrappingLabel *>(view->itemWidget(Id::PairingStatus, 0));
        QVERIFY(status);
        QCOMPARE(status->width(), 296);
        // The label must have been given at least the height it asks for at its width; otherwise
        // the last lines would be cut.
        QVERIFY(status->height() >= status->heightForWidth(296));
        // The long path wraps onto lines of its own: more than the text's four lines.
        QVERIFY(status->height() >= 5 * status->fontMetrics().lineSpacing());
        // Every character is drawn inside the label: wrapped, never cut.
        for (qsizetype i = 0; i <= status->text().size(); ++i) {
            const QRect caret = status->cursorRect(i);
            QVERIFY2(caret.left() <= 296 && caret.bottom() < status->height(),
                     qPrintable(QString::number(i)));
        }
        QVERIFY(status->textInteractionFlags() & Qt::TextSelectableByMouse);
        auto *error = qobject_cast<WrappingLabel *>(view->itemWidget(Id::PairingError, 0));
        QVERIFY(error->textInteractionFlags() & Qt::TextSelectableByMouse);
        auto *hint = qobject_cast<WrappingLabel *>(view->itemWidget(Id::PairingHint, 0));
        // The hint is fixed wording and takes no selection, unlike the status and error lines,
        // which a user may want to copy.
        QCOMPARE(hint->textInteractionFlags(), Qt::NoTextInteraction);
        QVERIFY(hint->height() >= hint->heightForWidth(hint->width()));
        // Nothing below the footer is cut off.
        QVERIFY(view->elementWidget(Id::Footer)->geometry().bottom() < view->height());

        // Select with the mouse, copy with the keyboard.
        QApplication::clipboard()->clear();
        // The points come from the carets themselves, so the test holds whatever the font and
        // wherever the lines break.
        const QPoint start = status->cursorRect(0).center();
        const QPoint stop = status->cursorRect(status->text().size()).center();
        QTest::mousePress(status, Qt::LeftButton, {}, start);
        QTest::mouseMove(status, stop);
        QTest::mouseRelease(status, Qt::LeftButton, {}, stop);
        QTest::keyClick(status, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), s.pairingStatus);
        // Part of it, from the middle of the first line.
        QTest::mousePress(status, Qt::LeftButton, {}, status->cursorRect(11).center());
        // Position 11 is the check mark after "Registered " and 12 the line break, so going from
        // 11 to 13 crosses into the second line and must copy those two characters. No move is
        // sent in between: the release by itself has to extend the selection.
        QTest::mouseRelease(status, Qt::LeftButton, {}, status->cursorRect(13).center());
        QTest::keyClick(status, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), s.pairingStatus.mid(11, 2));
    }

    void wrappingHeightFollowsTextAndFont()
    {
        // Heights are remembered per width; every change must forget them.
        WrappingLabel label;
        // Measures the same text and font in a label that has not measured anything yet. A height
        // remembered from before a change would differ from that.
        auto sameAsFresh = [&label](int width) {
            WrappingLabel fresh;
            fresh.setFont(label.font());
            fresh.setText(label.text());
            return label.heightForWidth(width) == fresh.heightForWidth(width);
        };
        label.setText(QStringLiteral("several words that wrap onto more lines when narrow"));
        // Two widths are measured, so that more than one height is remembered when the font and
        // the text change below.
        const int narrow = label.heightForWidth(80);
        const int wide = label.heightForWidth(296);
        QVERIFY(narrow > wide);
        QCOMPARE(label.heightForWidth(80), narrow); // asked again, in turn
        QCOMPARE(label.heightForWidth(296), wide);

        QFont larger = label.font();
        // Taken from QFontInfo because QFont::pixelSize() is -1 for a font set in points, and
        // twice that would be no size.
        larger.setPixelSize(QFontInfo(larger).pixelSize() * 2);
        label.setFont(larger);
        QVERIFY(label.heightForWidth(296) > wide);
        QVERIFY(sameAsFresh(80) && sameAsFresh(296));

        label.setText(QStringLiteral("short"));
        // The doubled font is still in use, yet one short word needs less height than the sentence
        // did in several lines of the small font.
        QVERIFY(label.heightForWidth(80) < narrow);
        QVERIFY(sameAsFresh(80) && sameAsFresh(296));
    }

    // However long a text, all of it is drawn: it is cut into blocks, each
    // laid out as it is drawn or hit. Across the cuts the lines follow one
    // another without overlap, no character is split, and the whole text is
    // what copying all of it gives and what assistive technology reads.
    void hugeTextsAreWhole_data()
    {
        QTest::addColumn<QString>("text");
        const QString line =
            QStringLiteral("/home/someone/VYRE/Missions/a-mission-with-a-long-name.json\n");
        // A QChar takes two bytes, hence the 2. The line is 60 characters or 120 bytes long, so it
        // is repeated 139810 times, which gives just under 8.4 million characters.
        QTest::newRow("16 MiB of lines") << line.repeated(16 * 1024 * 1024 / (2 * line.size()));
        // 4 million characters at two bytes each. With no space or line break, there is no natural
        // place to wrap or to cut.
        QTest::newRow("one 8 MiB word") << QString(4 * 1024 * 1024, u'x');
        QTest::newRow("words without a line break") << QStringLiteral("word ").repeated(200000);
        // Two characters that end one line. A cut between them must not turn them into two line
        // ends.
        QTest::newRow("CR LF lines") << QStringLiteral("line\r\n").repeated(50000);
        // Characters outside the BMP straddle every block bound: never split.
        QTest::newRow("pairs across the block bounds")
            << QString(WrappingLabel::kBlockChars - 1, u'a') + QStringLiteral("😀").repeated(100000);
    }
    void hugeTextsAreWhole()
    {
        QFETCH(QString, text);
        PanelState s = fixtures::launchPanelState();
        // The same text goes to three places: the status, the error line behind a prefix, and the
        // lane, which shortens it instead of wrapping.
        s.pairingStatus = text;
        s.pairingLastError = QStringLiteral("Unrecognized link: ") + text;
        s.runnerLaneLabel = text;
        auto area = scrolledView(s);
        auto *view = qobject_cast<RunnerMenuView *>(area->widget());
        auto *status = qobject_cast<WrappingLabel *>(view->itemWidget(Id::PairingStatus, 0));
        auto *error = qobject_cast<WrappingLabel *>(view->itemWidget(Id::PairingError, 0));
        QVERIFY(status && error);
        QVERIFY(status->text() == text); // QCOMPARE would print megabytes
        QVERIFY(error->text() == *s.pairingLastError);
        const qsizetype n = text.size();
        // Too tall for the column: a box of its own, which scrolls.
        QVERIFY(status->isBoxed());
        QVERIFY(status->height() < status->contentHeight());
        // The start, the middle and the end: every caret inside the label, each
        // below or beside the one before, a new line wholly below the last.
        for (const qsizetype from : {qsizetype(0), n / 2 - 3000, n - 6000}) {
            // Starts out invalid for each of the three stretches, so the first caret of a stretch
            // is not compared with one from far above.
            QRect before;
            for (qsizetype i = std::max<qsizetype>(0, from); i <= std::min(n, from + 6000); ++i) {
                // Half a surrogate pair or the gap inside a CR LF is no place for a caret, so
                // these positions are left out instead of being given a meaning.
                if (i > 0 && (text.at(i - 1).isHighSurrogate() ||
                              (text.at(i - 1) == u'\r' && i < n && text.at(i) == u'\n')))
                    continue; // inside a character, or inside a CR LF
                const QRect drawn = status->cursorRect(i);
                // cursorRect() answers for the box as it is scrolled now, where a caret may lie
                // outside the visible part. Adding the scroll offset gives its place in the whole
                // content, which is what the limits and the order of lines are checked against.
                const QRect caret = drawn.translated(0, status->scrollOffset());
                QVERIFY2(caret.left() <= 296 && caret.top() >= 0 &&
                             caret.bottom() < status->contentHeight(),
                         qPrintable(QString::number(i)));
                // Carets with the same top are on one line and pass. Otherwise the new line must
                // start below the whole of the last: after a caret at 40 with a height of 15, it
                // may start at 55 but not at 54.
                if (before.isValid() && caret.top() != before.top())
                    QVERIFY2(caret.top() >= before.top() + before.height(),
                             qPrintable(QString::number(i)));
                // The hit test finds it where the caret is drawn.
                if (i % 7 == 0)
                    QVERIFY2(status->positionAt(drawn.center()) == i,
                             qPrintable(QString::number(i)));
                before = caret;
            }
        }
        // The hit test finds the last character where the caret says it is.
        const QRect end = status->cursorRect(n);
        // Two pixels to the right of the last caret there is no more text, and the hit must still
        // be the end of it.
        QCOMPARE(status->positionAt(end.center() + QPoint(2, 0)), n);

        status->setFocus();
        QTest::keyClick(status, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(status, Qt::Key_C, Qt::ControlModifier);
        QVERIFY(QApplication::clipboard()->text() == text);
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(status);
        QVERIFY(accessible && accessible->textInterface());
        // The accessibility interface counts in int, which the largest text here fits easily.
        QCOMPARE(accessible->textInterface()->characterCount(), int(n));
        QCOMPARE(accessible->textInterface()->text(int(n) - 100, int(n)), text.right(100));
        // Start and end begin equal, so a call that fills in neither gives a length of 0 and
        // fails.
        int selStart = -1, selEnd = -1;
        accessible->textInterface()->selection(0, &selStart, &selEnd);
        QCOMPARE(selEnd - selStart, int(n));
        // Read line by line, as a screen reader does: the line at the end and
        // the word before it, where they are in the whole text.
        for (const auto boundary : {QAccessible::LineBoundary, QAccessible::WordBoundary}) {
            int start = -1, end = -1;
            // Asks two characters before the end, so the item found must contain that offset:
            // start at or before it, end after it and not beyond the text.
            const QString item =
                accessible->textInterface()->textAtOffset(int(n) - 2, boundary, &start, &end);
            QVERIFY2(start >= 0 && start <= n - 2 && end > n - 2 && end <= n,
                     qPrintable(QStringLiteral("%1 %2").arg(start).arg(end)));
            QVERIFY(item == text.sliced(start, end - start));
            // A line may carry its own line break as its last character, which chopped(1) sets
            // aside. A break further in would mean that two lines were returned as one.
            QVERIFY(!item.chopped(1).contains(u'\n'));
        }

        // The lane shows both of its ends, measured on a bounded part.
        auto *lane = qobject_cast<ElidedLabel *>(view->itemWidget(Id::LaneRow, 1));
        QVERIFY(lane->text() == text);
        QVERIFY(lane->displayedText().size() < 2 * ElidedLabel::kMaxShownChars + 1);
        QVERIFY(lane->displayedText().contains(QChar(0x2026)));
        // For a text this long the tooltip is bounded as well. A lane of moderate length gets its
        // full text there, as longLaneIsShortenedInTheMiddle() checks.
        QVERIFY(lane->toolTip().size() <= ElidedLabel::kMaxShownChars + 1);
    }

    // In a long text a screen reader's search for the character, word,
    // sentence or line at an offset reads only the blocks around it; it must
    // answer what Qt's search over the whole text answers (the shortened label
    // lets Qt search all of its text), across the block cuts and at the ends.
    // Qt's own search never returns for the word or the sentence at the end of
    // a text: every row reads there too.
    void accessibleSearchesAnswerAsOverTheWholeText_data()
    {
        QTest::addColumn<QString>("text");
        QString lines;
        // Adds lines until the text is well past kExactChars, so the search by blocks is the one
        // tested. The running number makes the lines differ, so an answer from the wrong place is
        // also a different string. With two sentences to a line and none closed at its end,
        // sentences and lines have different bounds.
        for (int i = 0; lines.size() <= WrappingLabel::kExactChars + 8000; ++i)
            lines += QStringLiteral("Mission %1 synced. Next one queued\n").arg(i);
        QTest::newRow("long, lines") << lines;
        QTest::newRow("long, no final line break") << lines + QStringLiteral("Last one queued");
        QTest::newRow("short") << QStringLiteral("VYRE Desktop Runner");
    }
    void accessibleSearchesAnswerAsOverTheWholeText()
    {
        QFETCH(QString, text);
        WrappingLabel wrapping;
        ElidedLabel elided;
        wrapping.setText(text);
        elided.setText(text);
        // The label under test; the one below answers from its whole text and serves as the
        // reference. Both hold the same string, so text, start and end must all agree.
        QAccessibleTextInterface *pieces =
            QAccessible::queryAccessibleInterface(&wrapping)->textInterface();
        QAccessibleTextInterface *whole =
            QAccessible::queryAccessibleInterface(&elided)->textInterface();
        QVERIFY(pieces && whole);
        const int n = int(text.size());
        // Offsets before the start and past the end are included: there too both labels must give
        // the same answer, whatever it is.
        QList<int> offsets{-5, -2, -1, 0, 1, n / 2, n - 1, n, n + 1};
        // Steps from block to block, one past the end that blockAround() gives, and collects the
        // offsets two to either side. The searches thus crowd around the cuts, where a block by
        // block search would go wrong, without trying all offsets of a long text.
        for (qsizetype at = 0; at < n; at = wrapping.blockAround(at).second + 1) {
            for (const int near : {-2, -1, 0, 1, 2})
                offsets << int(at) + near;
        }
        using Search = QString (QAccessibleTextInterface::*)(int, QAccessible::TextBoundaryType,
                                                             int *, int *) const;
        const Search searches[] = {&QAccessibleTextInterface::textAtOffset,
                                   &QAccessibleTextInterface::textBeforeOffset,
                                   &QAccessibleTextInterface::textAfterOffset};
        for (const auto type :
             {QAccessible::CharBoundary, QAccessible::WordBoundary, QAccessible::SentenceBoundary,
              QAccessible::LineBoundary, QAccessible::NoBoundary}) {
            for (const Search search : searches) {
                for (const int offset : offsets) {
                    // All four begin with the same value, so a search that leaves its outputs
                    // untouched must do so on both sides to pass.
                    int start = -9, end = -9, wholeStart = -9, wholeEnd = -9;
                    const QString found = (pieces->*search)(offset, type, &start, &end);
                    const QString expected = (whole->*search)(offset, type, &wholeStart, &wholeEnd);
                    QVERIFY2(found == expected && start == wholeStart && end == wholeEnd,
                             qPrintable(QStringLiteral("boundary %1, offset %2: %3-%4, not %5-%6")
                                            .arg(int(type))
                                            .arg(offset)
                                            .arg(start)
                                            .arg(end)
                                            .arg(wholeStart)
                                            .arg(wholeEnd)));
                }
            }
        }
        QCOMPARE(pieces->characterCount(), n);
        QCOMPARE(whole->characterCount(), n);
    }

    void contentHeightFollowsAtOnce()
    {
        // The window sizes itself from this right after an update, before any event runs.
        RunnerMenuView view(m_actions, m_resources.path());
        PanelState s = fixtures::launchPanelState();
        view.setContent(buildPanelContent(s));
        const int before = view.contentHeight();
        // Thirty line breaks make 31 lines where the launch state has one. The check below asks
        // for 25 more, which leaves some room for rounding in the layout.
        s.pairingStatus = QString(30, u'\n');
        view.setContent(buildPanelContent(s));
        const int lines = view.itemWidget(Id::PairingStatus, 0)->fontMetrics().lineSpacing();
        QVERIFY2(view.contentHeight() >= before + 25 * lines,
                 qPrintable(QString::number(view.contentHeight())));
        view.setContent(buildPanelContent(fixtures::launchPanelState()));
        // Back to the very same height: nothing of the taller content may linger in the
        // measurement.
        QCOMPARE(view.contentHeight(), before);
    }

    void longLaneIsShortenedInTheMiddle()
    {
        PanelState s = fixtures::launchPanelState();
        // 210 characters, far wider than the row, with a mark at both ends that must survive the
        // shortening.
        s.runnerLaneLabel = QStringLiteral("Begin-") + QString(200, u'x') + QStringLiteral("-End");
        auto view = shownView(s);
        auto *lane = qobject_cast<ElidedLabel *>(view->itemWidget(Id::LaneRow, 1));
        QVERIFY(lane);
        const QString shown = lane->displayedText();
        QVERIFY2(shown.startsWith(QStringLiteral("Begin-")), qPrintable(shown));
        QVERIFY2(shown.endsWith(QStringLiteral("-End")), qPrintable(shown));
        QVERIFY(shown.contains(QChar(0x2026)));
        QCOMPARE(lane->toolTip(), s.runnerLaneLabel);
        // The lane buttons keep their full size inside the column.
        QAbstractButton *folder = view->buttonFor(PanelActionKind::FolderLane);
        // The long label gives way, not the buttons: they keep the width they ask for and stay
        // flush with the margin.
        QCOMPARE(folder->width(), folder->sizeHint().width());
        QCOMPARE(folder->mapTo(view.get(), QPoint(folder->width(), 0)).x(), 320 - 12);
        QCOMPARE(textOf(view->itemWidget(Id::LaneRow, 0)), QStringLiteral("Lane:"));
        QCOMPARE(view->itemWidget(Id::LaneRow, 0)->width(),
                 view->itemWidget(Id::LaneRow, 0)->sizeHint().width());
        // The shortened form follows the font and the text, not only the width.
        QFont larger = lane->font();
        larger.setPixelSize(QFontInfo(larger).pixelSize() * 2);
        lane->setFont(larger);
        // The row is as wide as before but the letters are twice the size, so fewer fit. A result
        // remembered by width alone would be as long as the first.
        QVERIFY2(lane->displayedText().size() < shown.size(), qPrintable(lane->displayedText()));
        s.runnerLaneLabel = QStringLiteral("Short");
        view->setContent(buildPanelContent(s));
        QCOMPARE(lane->displayedText(), s.runnerLaneLabel);
        // A text shown in full needs no tooltip, so the one from the long lane must be cleared.
        QVERIFY(lane->toolTip().isEmpty());
    }

    void summaryIsShortenedAtTheEnd()
    {
        TargetsMenuButton button;
        button.setSummary(
            QStringLiteral("Claude Desktop, Antigravity and a very long tail of text"));
        // Forty pixels above the minimum: enough for the first letters, too little for the whole
        // summary. The button is not shown, so the shortened text must follow from its size alone.
        button.resize(button.minimumSizeHint().width() + 40, button.sizeHint().height());
        const QString shown = button.displayedSummary();
        QVERIFY2(shown.startsWith(QStringLiteral("Cl")) && shown.endsWith(QChar(0x2026)),
                 qPrintable(shown));
        button.resize(button.sizeHint());
        QCOMPARE(button.displayedSummary(), button.summary());
    }

    void summaryStaysClearOfTheMenuArrow_data()
    {
        QTest::addColumn<QString>("summary");
        // Added to the width the button asks for: 0 fits exactly, 60 leaves spare room, and -80
        // forces the summary to be shortened.
        QTest::addColumn<int>("extraWidth");
        QTest::newRow("fits") << QStringLiteral("Claude Desktop") << 0;
        QTest::newRow("wider") << QStringLiteral("Claude Desktop") << 60;
        QTest::newRow("shortened") << QStringLiteral("Claude Desktop, Windsurf, and more") << -80;
    }

    // Drawn, not computed: the columns where the summary's pixels land end
    // clearly before the first column of the arrow the style draws.
    void summaryStaysClearOfTheMenuArrow()
    {
        QFETCH(QString, summary);
        QFETCH(int, extraWidth);
        TargetsMenuButton button;
        button.setSummary(summary);
        const QSize size(button.sizeHint().width() + extraWidth, button.sizeHint().height());
        button.resize(size);
        // Two pictures of one button at one size, with and without the summary. Where they differ
        // there is text; what remains in the second is the face, the frame and the arrow.
        const QImage withText = button.grab().toImage();
        button.setSummary(QString());
        // Sets the size once more, so that the change of text cannot make the pictures differ in
        // size.
        button.resize(size);
        const QImage arrowOnly = button.grab().toImage();
        QCOMPARE(withText.size(), arrowOnly.size());

        // The face of the button changes only from row to row, so in the right
        // half a pixel unlike its row's middle pixel belongs to the arrow (or
        // the frame, which the summary must not reach either).
        const int w = arrowOnly.width();
        // Starts at the full width, which stands for no arrow found and fails the check further
        // down.
        int arrowLeft = w;
        for (int y = 3; y < arrowOnly.height() - 3; ++y)
            for (int x = w / 2; x < w; ++x)
                if (arrowOnly.pixel(x, y) != arrowOnly.pixel(w / 2, y)) {
                    // Columns are walked from left to right, so the first unlike pixel is the
                    // leftmost of its row and the rest of the row can be skipped.
                    arrowLeft = std::min(arrowLeft, x);
                    break;
                }
        // The last column with text. With text ending at column 100, the arrow may begin at 104 at
        // the earliest, which leaves columns 101 to 103 clear.
        int textRight = -1;
        for (int y = 0; y < withText.height(); ++y)
            for (int x = 0; x < w; ++x)
                if (withText.pixel(x, y) != arrowOnly.pixel(x, y))
                    textRight = std::max(textRight, x);
        QVERIFY2(textRight > w / 2, "no summary drawn");
        QVERIFY2(arrowLeft < w - 4, "no arrow drawn"); // not just the frame
        // A few clear pixels apart, not merely not overlapping.
        QVERIFY2(
            textRight + 3 < arrowLeft,
            qPrintable(
                QStringLiteral("text to x=%1, arrow from x=%2").arg(textRight).arg(arrowLeft)));
    }

    void styles()
    {
        PanelState s = fixtures::launchPanelState();
        s.pairingLastError = QStringLiteral("bad");
        auto view = shownView(s);
        const QPalette base = view->palette();
        // The labels take their colour from the palette's Text role, so it is read there and not
        // from drawn pixels, which smoothing would blur.
        auto colour = [](QWidget *w) { return w->palette().color(QPalette::Text); };
        QCOMPARE(colour(view->itemWidget(Id::PairingError, 0)),
                 panelColour(PanelColour::Red, base));
        QCOMPARE(colour(view->itemWidget(Id::PairingStatus, 0)),
                 panelColour(PanelColour::Secondary, base));
        QCOMPARE(colour(view->itemWidget(Id::PairingHint, 0)),
                 panelColour(PanelColour::Tertiary, base));
        QCOMPARE(colour(view->itemWidget(Id::Header, 1)), base.color(QPalette::WindowText));
        QVERIFY(panelColour(PanelColour::Secondary, base).alphaF() >
                panelColour(PanelColour::Tertiary, base).alphaF());

        const QFont title = view->itemWidget(Id::Header, 1)->font();
        const QFont caption = view->itemWidget(Id::PairingStatus, 0)->font();
        const QFont caption2 = view->itemWidget(Id::KeyStatus, 0)->font();
        QCOMPARE(title.weight(), QFont::Bold);
        // Sizes are compared with one another and with the view's font, not with fixed numbers,
        // since the base font depends on the system.
        QVERIFY(caption.pointSizeF() < view->font().pointSizeF());
        QVERIFY(caption2.pointSizeF() < caption.pointSizeF());
        QCOMPARE(view->itemWidget(Id::LaneRow, 1)->font().weight(), QFont::Medium);
        QCOMPARE(view->buttonFor(PanelActionKind::ICloudLane)->font().pointSizeF(),
                 caption2.pointSizeF());
        QCOMPARE(view->buttonFor(PanelActionKind::StartRunner)->font().pointSizeF(),
                 view->font().pointSizeF());
    }

    void brandIcon()
    {
        PanelState s = fixtures::launchPanelState();
        {
            auto view = shownView(s);
            const QImage icon = headerIcon(*view);
            // The label's pixmap is in device pixels, so the expected size is scaled by the view's
            // ratio.
            QCOMPARE(icon.size(), QSize(18, 18) * view->devicePixelRatioF());
            QCOMPARE(icon.pixelColor(icon.width() / 2, icon.height() / 2), QColor(Qt::red));
            // A clear corner together with a red pixel at the middle of the top edge: the image
            // reaches the edge, and the corners alone are cut.
            QVERIFY2(icon.pixelColor(0, 0).alpha() < 128, "corners are clipped round");
            QCOMPARE(icon.pixelColor(icon.width() / 2, 0), QColor(Qt::red));
        }
        // Missing and damaged files give the terminal glyph, the rest is unchanged.
        QTemporaryDir empty;
        QTemporaryDir damaged;
        QFile bad(QDir(damaged.path()).filePath(kBrandIconFile));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        // Begins as a PNG does and goes on with plain words, so the file exists and looks right
        // but cannot be decoded. It is closed before a view reads it, or the bytes could still be
        // in the buffer.
        bad.write("\x89PNG\r\n\x1a\nnot really");
        bad.close();
        for (const QString &dir : {empty.path(), damaged.path()}) {
            RecordingActions actions;
            RunnerMenuView view(actions, dir);
            view.setContent(buildPanelContent(s));
            const QImage icon = headerIcon(view);
            QVERIFY(!icon.isNull());
            QVERIFY(icon.pixelColor(icon.width() / 2, icon.height() / 2) != QColor(Qt::red));
            QCOMPARE(textOf(view.itemWidget(Id::Header, 1)), QStringLiteral("VYRE Desktop Runner"));
        }
        // The check that feeds the state must agree with what the view draws: a damaged file
        // counts as unavailable, just like a missing one.
        QVERIFY(brandIconAvailable(m_resources.path()));
        QVERIFY(!brandIconAvailable(empty.path()));
        QVERIFY(!brandIconAvailable(damaged.path()));
    }

    void nonSquareBrandImageIsStretched()
    {
        QTemporaryDir dir;
        QImage image(60, 20, QImage::Format_ARGB32);
        image.fill(Qt::blue);
        // The painter is a temporary that ends with this statement, so the image is finished
        // before it is saved.
        QPainter(&image).fillRect(30, 0, 30, 20, Qt::green);
        QVERIFY(image.save(QDir(dir.path()).filePath(kBrandIconFile)));
        const QImage icon = headerBrandPixmap(loadBrandImage(dir.path()), 1.0).toImage();
        QCOMPARE(icon.size(), QSize(18, 18));
        // The image is 60 wide and the icon 18, so column 3 comes from around column 10, in the
        // blue half, and column 14 from around 47, in the green one. Kept in proportion it would
        // be 6 rows high and leave rows 0 and 17 empty, which the alpha checks rule out.
        QCOMPARE(icon.pixelColor(3, 9), QColor(Qt::blue));
        QCOMPARE(icon.pixelColor(14, 9), QColor(Qt::green));
        QCOMPARE(icon.pixelColor(9, 0).alpha(),
                 255); // stretched over the full height, not letterboxed
        QCOMPARE(icon.pixelColor(9, 17).alpha(), 255);
    }

    void bannerSymbolIsOrange()
    {
        PanelState s = fixtures::launchPanelState();
        s.updatesAvailable =
            PanelState::UpdateOffer{QStringLiteral("42"), QStringLiteral("https://x")};
        auto view = shownView(s);
        auto *symbol = qobject_cast<QLabel *>(view->itemWidget(Id::UpdateBanner, 0));
        QVERIFY(symbol);
        const QImage image = symbol->pixmap().toImage();
        // Samples the middle column two logical pixels from the top, which is row 4 at a ratio of
        // 2, where the symbol is drawn. rgb() leaves the alpha out, so a partly transparent pixel
        // still compares by colour, while the corner must be fully clear.
        const QColor edge =
            image.pixelColor(image.width() / 2, qRound(2 * view->devicePixelRatioF()));
        QCOMPARE(edge.rgb(), panelColour(PanelColour::Orange, view->palette()).rgb());
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
    }
};

// Supplies main() with an application object and runs the private slots. The moc include after it
// is needed because a class with Q_OBJECT is defined in a source file, not a header.
QTEST_MAIN(TestMenuView)
#include "tst_menuview.moc"
