// The panel's element list as plain data: presence, texts, styles, actions,
// the targets summary and the terminal rendering.

#include "common/PanelFixtures.h"
#include "panel/PanelContent.h"
#include "panel/PanelText.h"

#include <QTest>

using Id = PanelElementId;

// Turns edited copies of a launch state into a PanelContent through buildPanelContent and compares
// the elements and items that come back as plain values, without showing a window. Each
// data-driven check is a pair: the slot ending in _data declares the columns and rows, and its
// partner fetches them by name, so column names and types must agree in both. Small helpers reduce
// content to lists of ids or kinds, so that one comparison covers presence and order together. The
// last pair goes one step further and renders the same content as terminal lines.
Q_DECLARE_METATYPE(PanelState)
Q_DECLARE_METATYPE(PanelFont)
Q_DECLARE_METATYPE(PanelColour)
Q_DECLARE_METATYPE(PanelElementId)

namespace {

// Returned by value, so a test can change any field without affecting the state another test
// starts from.
PanelState launchState()
{
    return fixtures::launchPanelState();
}

// Keeps the order and any repeats, so comparing the result catches an element that is missing,
// doubled or in the wrong place.
QList<Id> ids(const PanelContent &c)
{
    QList<Id> out;
    for (const PanelElement &e : c.elements)
        out.append(e.id);
    return out;
}

// Returns a reference into the content, so the caller must keep c alive for as long as the
// reference is used. A bad lookup ends the whole run through qFatal, because QVERIFY leaves with a
// bare return and cannot be used in a function that returns a reference.
const PanelItem &onlyItem(const PanelContent &c, Id id)
{
    const PanelElement *e = c.find(id);
    // The null check has to come first, since the size is read through the same pointer.
    if (!e || e->items.size() != 1)
        qFatal("element %d is absent or not a single label", int(id));
    return e->items.constFirst();
}

// Lets a test pin the layout of a row, spacers included, before it reads single items by index.
QList<PanelItemKind> kinds(const PanelElement &e)
{
    QList<PanelItemKind> out;
    for (const PanelItem &i : e.items)
        out.append(i.kind);
    return out;
}

// Gives null both when the element is absent and when no item fits, so callers that need to tell
// these apart must call find themselves. The first match in item order wins.
const PanelItem *findItem(const PanelContent &c, Id id, PanelItemKind kind,
                          const QString &text = {})
{
    const PanelElement *e = c.find(id);
    if (!e)
        return nullptr;
    for (const PanelItem &i : e->items) {
        // An empty text means any text, which is how callers ask for the first button or menu of a
        // row. It follows that an item with an empty label cannot be searched for by its text.
        if (i.kind == kind && (text.isEmpty() || i.text == text))
            return &i;
    }
    return nullptr;
}

// The twelve elements, top to bottom, of a state with neither an error nor an update offer. The
// other presence rows spell out their own full lists, so a new permanent element has to be added
// to each of them as well as here.
const QList<Id> kAlways{Id::Header,       Id::BuildLine,     Id::PairingStatus, Id::TopDivider,
                        Id::RunnerStatus, Id::KeyStatus,     Id::RunnerButtons, Id::LaneRow,
                        Id::IdeRow,       Id::BottomDivider, Id::PairingHint,   Id::Footer};

} // namespace

// Has no fields: each slot builds its own state, so slots can run alone or in any order.
class TestPanelContent : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void presence_data()
    {
        // Optional columns keep "no error" apart from "an error with empty text", which the rows
        // below treat differently.
        QTest::addColumn<std::optional<QString>>("pairingError");
        QTest::addColumn<std::optional<QString>>("runnerError");
        QTest::addColumn<bool>("offer");
        QTest::addColumn<QList<Id>>("expected");

        // A typed empty optional is needed because Qt Test checks each value's type against its
        // column, and a bare std::nullopt has a type of its own.
        const std::optional<QString> none;
        QTest::newRow("launch: no error, no banner") << none << none << false << kAlways;
        QTest::newRow("pairing error")
            << std::optional<QString>(QStringLiteral("tool failed")) << none << false
            << QList<Id>{Id::Header,     Id::BuildLine,    Id::PairingStatus, Id::PairingError,
                         Id::TopDivider, Id::RunnerStatus, Id::KeyStatus,     Id::RunnerButtons,
                         Id::LaneRow,    Id::IdeRow,       Id::BottomDivider, Id::PairingHint,
                         Id::Footer};
        // An optional that holds a null QString still has a value, so both error elements are
        // expected and the list grows from twelve to fourteen. Deciding presence by the length of
        // the text would fail here.
        QTest::newRow("present but empty errors still count")
            << std::optional<QString>(QString()) << std::optional<QString>(QString()) << false
            << QList<Id>{Id::Header,        Id::BuildLine,    Id::PairingStatus, Id::PairingError,
                         Id::TopDivider,    Id::RunnerStatus, Id::KeyStatus,     Id::RunnerError,
                         Id::RunnerButtons, Id::LaneRow,      Id::IdeRow,        Id::BottomDivider,
                         Id::PairingHint,   Id::Footer};
        QTest::newRow("offer: banner right after the first divider")
            << none << none << true
            << QList<Id>{Id::Header,       Id::BuildLine,    Id::PairingStatus, Id::TopDivider,
                         Id::UpdateBanner, Id::RunnerStatus, Id::KeyStatus,     Id::RunnerButtons,
                         Id::LaneRow,      Id::IdeRow,       Id::BottomDivider, Id::PairingHint,
                         Id::Footer};
        // All three optional elements at once, fifteen in total. The pairing error stays above the
        // top divider, with the pairing status, while the runner error comes after the key status
        // and before the runner buttons.
        QTest::newRow("everything")
            << std::optional<QString>(QStringLiteral("a"))
            << std::optional<QString>(QStringLiteral("b")) << true
            << QList<Id>{Id::Header,        Id::BuildLine,     Id::PairingStatus, Id::PairingError,
                         Id::TopDivider,    Id::UpdateBanner,  Id::RunnerStatus,  Id::KeyStatus,
                         Id::RunnerError,   Id::RunnerButtons, Id::LaneRow,       Id::IdeRow,
                         Id::BottomDivider, Id::PairingHint,   Id::Footer};
    }
    void presence()
    {
        QFETCH(std::optional<QString>, pairingError);
        QFETCH(std::optional<QString>, runnerError);
        QFETCH(bool, offer);
        QFETCH(QList<Id>, expected);
        PanelState s = launchState();
        s.pairingLastError = pairingError;
        s.runnerLastError = runnerError;
        if (offer)
            s.updatesAvailable =
                PanelState::UpdateOffer{QStringLiteral("42"), QStringLiteral("https://x/42")};
        const PanelContent c = buildPanelContent(s);
        QCOMPARE(ids(c), expected);
        // Tests whether the optional has a value, not whether its text is empty, so the row with
        // empty errors also checks that the label's text is empty.
        if (pairingError)
            QCOMPARE(onlyItem(c, Id::PairingError).text, *pairingError);
        if (runnerError)
            QCOMPARE(onlyItem(c, Id::RunnerError).text, *runnerError);
    }

    void buildLine_data()
    {
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("expected");
        // Plain literals fit a QString column because Qt Test stores them as QString, read as
        // UTF-8; the ellipsis and dash in the rows below depend on that.
        QTest::newRow("up to date") << "41"
                                    << "up to date" << QStringLiteral("Build 41 · up to date");
        QTest::newRow("launch") << "41"
                                << "checking…" << QStringLiteral("Build 41 · checking…");
        QTest::newRow("no build number") << "?"
                                         << "up to date" << QStringLiteral("Build ? · up to date");
        QTest::newRow("offer") << "41"
                               << "update available — build 42"
                               << QStringLiteral("Build 41 · update available — build 42");
        // The status follows the separator untouched: "· " plus " x \n" gives two spaces after the
        // dot and keeps the line break at the end.
        QTest::newRow("nothing trimmed") << "41"
                                         << " x \n"
                                         << QStringLiteral("Build 41 ·  x \n");
    }
    void buildLine()
    {
        QFETCH(QString, build);
        QFETCH(QString, status);
        QFETCH(QString, expected);
        PanelState s = launchState();
        s.currentBuildText = build;
        s.updatesStatusText = status;
        // The content needs a name here, because the reference taken on the next line would dangle
        // if it led into a temporary.
        const PanelContent content = buildPanelContent(s);
        const PanelItem &line = onlyItem(content, Id::BuildLine);
        QCOMPARE(line.text, expected);
        // No row has a middle dot in its inputs, so the one counted must be the separator that
        // joins build and status.
        QCOMPARE(line.text.count(QChar(0x00B7)), 1);
    }

    // Gives each text something that tidying would change, such as outer spaces, inner line breaks
    // or a final newline, and expects it back character for character.
    void modelTextsShownAsHeld()
    {
        PanelState s = launchState();
        s.pairingStatus = QStringLiteral("Registered ✓\n  claude-desktop: ok\n  cursor: ok\n");
        s.runnerStatusText = QStringLiteral(" Runner: on ");
        s.runnerKeyStatus = QStringLiteral("Key: 2 usable\n");
        s.runnerLastError = QStringLiteral("line 1\nline 2");
        s.runnerLaneLabel = QStringLiteral("  Missions  ");
        const PanelContent c = buildPanelContent(s);
        QCOMPARE(onlyItem(c, Id::PairingStatus).text, s.pairingStatus);
        QCOMPARE(onlyItem(c, Id::RunnerStatus).text, s.runnerStatusText);
        QCOMPARE(onlyItem(c, Id::KeyStatus).text, s.runnerKeyStatus);
        QCOMPARE(onlyItem(c, Id::RunnerError).text, *s.runnerLastError);
        // The lane row holds several items, so onlyItem would stop the run; the search by exact
        // text finds the label with both pairs of outer spaces intact.
        QVERIFY(findItem(c, Id::LaneRow, PanelItemKind::Text, s.runnerLaneLabel));
    }

    // Selectable and full height are separate columns because they do not go together everywhere:
    // the hint shows at full height but cannot be selected.
    void styles_data()
    {
        QTest::addColumn<Id>("id");
        QTest::addColumn<PanelFont>("font");
        QTest::addColumn<PanelColour>("colour");
        QTest::addColumn<bool>("selectable");
        QTest::addColumn<bool>("fullHeight");
        QTest::newRow("build line")
            << Id::BuildLine << PanelFont::Caption2 << PanelColour::Secondary << false << false;
        QTest::newRow("pairing status")
            << Id::PairingStatus << PanelFont::Caption << PanelColour::Secondary << true << true;
        QTest::newRow("pairing error")
            << Id::PairingError << PanelFont::Caption << PanelColour::Red << true << true;
        QTest::newRow("runner status")
            << Id::RunnerStatus << PanelFont::Caption << PanelColour::Secondary << false << false;
        QTest::newRow("key status")
            << Id::KeyStatus << PanelFont::Caption2 << PanelColour::Secondary << false << false;
        QTest::newRow("runner error")
            << Id::RunnerError << PanelFont::Caption2 << PanelColour::Red << true << true;
        QTest::newRow("hint") << Id::PairingHint << PanelFont::Caption2 << PanelColour::Tertiary
                              << false << true;
    }
    void styles()
    {
        QFETCH(Id, id);
        QFETCH(PanelFont, font);
        QFETCH(PanelColour, colour);
        QFETCH(bool, selectable);
        QFETCH(bool, fullHeight);
        PanelState s = launchState();
        // Both errors must be set even for rows about other elements, since the pairing error and
        // runner error rows would otherwise find no element and onlyItem would end the run.
        s.pairingLastError = QStringLiteral("e");
        s.runnerLastError = QStringLiteral("e");
        // The style is copied out within this statement, while the temporary content that onlyItem
        // refers into still exists.
        const PanelTextStyle st = onlyItem(buildPanelContent(s), id).style;
        QCOMPARE(st.font, font);
        QCOMPARE(st.colour, colour);
        QCOMPARE(st.selectable, selectable);
        QCOMPARE(st.fullHeight, fullHeight);
        // These two have no column because the value is the same for all the rows; a label that
        // gets shortened or turns medium needs a column of its own.
        QCOMPARE(st.elide, PanelElide::None);
        QVERIFY(!st.medium);
    }

    void headerFollowsWorkingAndIcon()
    {
        PanelState s = launchState();
        // The star copies the element before the temporary content is destroyed at the end of the
        // statement. Keeping the pointer instead would leave it dangling.
        const PanelElement idle = *buildPanelContent(s).find(Id::Header);
        QCOMPARE(kinds(idle),
                 (QList<PanelItemKind>{PanelItemKind::BrandIcon, PanelItemKind::Text}));
        QCOMPARE(idle.items.at(1).text, QStringLiteral("VYRE Desktop Runner"));
        QCOMPARE(idle.items.at(1).style.font, PanelFont::Headline);
        QCOMPARE(idle.items.at(1).style.colour, PanelColour::Normal);

        // Two independent changes are checked in one list: without a brand icon the terminal
        // symbol takes the first place, and working adds a flexible space and a spinner at the
        // end.
        s.pairingIsWorking = true;
        s.brandIconAvailable = false;
        const PanelContent busy = buildPanelContent(s);
        QCOMPARE(kinds(*busy.find(Id::Header)),
                 (QList<PanelItemKind>{PanelItemKind::TerminalSymbol, PanelItemKind::Text,
                                       PanelItemKind::FlexibleSpace, PanelItemKind::Spinner}));
        // Only Register is disabled while pairing works.
        for (const PanelElement &e : busy.elements) {
            for (const PanelItem &i : e.items) {
                // Items without an action, such as labels and spacers, count as not Register and
                // so must be enabled; the check for an action also guards the read of its kind.
                const bool isRegister = i.action && i.action->kind == PanelActionKind::Register;
                QCOMPARE(i.enabled, !isRegister);
            }
        }
        // Asks a fresh launch state, because s is still marked as working. Giving no text makes
        // findItem return the row's first button.
        QVERIFY(
            findItem(buildPanelContent(launchState()), Id::IdeRow, PanelItemKind::Button)->enabled);
    }

    void banner()
    {
        PanelState s = launchState();
        s.updatesAvailable =
            PanelState::UpdateOffer{QStringLiteral("42"), QStringLiteral("https://x/42")};
        const PanelElement banner = *buildPanelContent(s).find(Id::UpdateBanner);
        // Comes before the reads by index: if the layout differs, QCOMPARE leaves the test here,
        // so at(1) and at(3) below are within range.
        QCOMPARE(kinds(banner),
                 (QList<PanelItemKind>{PanelItemKind::UpdateSymbol, PanelItemKind::Text,
                                       PanelItemKind::FlexibleSpace, PanelItemKind::Button}));
        // The number comes from the offer: the status text still has its launch value here, and
        // that value names no build 42.
        QCOMPARE(banner.items.at(1).text, QStringLiteral("Update available — build 42"));
        QCOMPARE(banner.items.at(1).style.font, PanelFont::Caption);
        QVERIFY(banner.items.at(1).style.medium);
        QCOMPARE(banner.items.at(1).style.colour, PanelColour::Normal);
        QCOMPARE(banner.items.at(3).text, QStringLiteral("Download"));
        QCOMPARE(banner.items.at(3).style.font, PanelFont::Caption2);
        // The second member is expected to equal its empty default, so the action says what to do
        // and carries nothing from the offer.
        QCOMPARE(banner.items.at(3).action, (PanelAction{PanelActionKind::Download, {}}));
    }

    void rowsAndActions()
    {
        const PanelContent c = buildPanelContent(launchState());
        // Reads the action of each button without checking it, so a button with no action is a
        // broken precondition here, not a failed comparison. The element itself must exist too.
        auto titlesAndActions = [&](Id id) {
            QList<QPair<QString, PanelActionKind>> out;
            for (const PanelItem &i : c.find(id)->items) {
                if (i.kind == PanelItemKind::Button)
                    out.append({i.text, i.action->kind});
            }
            return out;
        };
        using P = QPair<QString, PanelActionKind>;
        QCOMPARE(titlesAndActions(Id::RunnerButtons),
                 (QList<P>{{"Start runner", PanelActionKind::StartRunner},
                           {"Stop", PanelActionKind::Stop}}));
        QCOMPARE(titlesAndActions(Id::LaneRow),
                 (QList<P>{{"iCloud", PanelActionKind::ICloudLane},
                           {QStringLiteral("Folder\u2026"), PanelActionKind::FolderLane}}));
        QCOMPARE(titlesAndActions(Id::IdeRow), (QList<P>{{"Register", PanelActionKind::Register}}));
        QCOMPARE(titlesAndActions(Id::Footer), (QList<P>{{"Refresh", PanelActionKind::Refresh},
                                                         {"Quit", PanelActionKind::Quit}}));
        // The two button rows use the default spacing, while the rows that open with a label, lane
        // and IDEs, do not.
        QVERIFY(c.find(Id::RunnerButtons)->defaultSpacing);
        QVERIFY(c.find(Id::Footer)->defaultSpacing);
        QVERIFY(!c.find(Id::LaneRow)->defaultSpacing);
        QVERIFY(!c.find(Id::IdeRow)->defaultSpacing);

        const PanelElement lane = *c.find(Id::LaneRow);
        QCOMPARE(kinds(lane), (QList<PanelItemKind>{PanelItemKind::Text, PanelItemKind::Text,
                                                    PanelItemKind::FlexibleSpace,
                                                    PanelItemKind::Button, PanelItemKind::Button}));
        // The caption and the lane name are separate items, so shortening applies to the name
        // alone and "Lane:" stays whole.
        QCOMPARE(lane.items.at(0).text, QStringLiteral("Lane:"));
        // A long lane name loses its middle and keeps both ends, unlike the IDE summary below,
        // which is cut at the end.
        QCOMPARE(lane.items.at(1).style.elide, PanelElide::Middle);
        QVERIFY(lane.items.at(1).style.medium);
        QCOMPARE(lane.items.at(3).style.font, PanelFont::Caption2);

        const PanelElement ide = *c.find(Id::IdeRow);
        QCOMPARE(kinds(ide),
                 (QList<PanelItemKind>{PanelItemKind::Text, PanelItemKind::TargetsMenu,
                                       PanelItemKind::FlexibleSpace, PanelItemKind::Button}));
        QCOMPARE(ide.items.at(0).text, QStringLiteral("IDEs:"));
        QCOMPARE(ide.items.at(1).style.elide, PanelElide::End);
        QCOMPARE(ide.items.at(1).style.font, PanelFont::Caption2);
    }

    void hintText()
    {
        const QString expected = QStringLiteral(
            "To pair: in the VYRE app, open Lumen Mode → Generate pairing link, then open that "
            "vyre:// "
            "link on this computer. This app handles it — no terminal, no token typing.");
        QCOMPARE(onlyItem(buildPanelContent(launchState()), Id::PairingHint).text, expected);
    }

    // Pins the rule for the summary: unknown ids are dropped first, then one or two names are
    // joined by a comma, three or more become a count, and none at all gives "Claude Desktop".
    void targetsSummaryRows_data()
    {
        QTest::addColumn<QStringList>("selection");
        QTest::addColumn<QString>("expected");
        QTest::newRow("default") << QStringList{"claude-desktop"} << "Claude Desktop";
        QTest::newRow("empty shows the default label") << QStringList{} << "Claude Desktop";
        QTest::newRow("one other") << QStringList{"cursor"} << "Cursor";
        QTest::newRow("two") << QStringList{"claude-desktop", "cursor"} << "Claude Desktop, Cursor";
        // Codex is listed first but Claude Code comes out first, so the order must come from the
        // catalogue.
        QTest::newRow("catalogue order, not tick order")
            << QStringList{"codex", "claude-code"} << "Claude Code, Codex";
        QTest::newRow("three") << QStringList{"windsurf", "codex", "vscode"} << "3 selected";
        QTest::newRow("all seven")
            << QStringList{"claude-desktop", "claude-code", "codex",      "cursor",
                           "windsurf",       "vscode",      "antigravity"}
            << "7 selected";
        QTest::newRow("only an unknown id") << QStringList{"emacs"} << "Claude Desktop";
        // Three ids go in, but emacs is dropped before counting, so two names are shown and not "3
        // selected".
        QTest::newRow("unknown ids are not counted")
            << QStringList{"vscode", "emacs", "antigravity"} << "VS Code, Antigravity";
        QTest::newRow("ids are case-sensitive")
            << QStringList{"Cursor", "CODEX"} << "Claude Desktop";
    }
    void targetsSummaryRows()
    {
        QFETCH(QStringList, selection);
        QFETCH(QString, expected);
        // The set forgets the order written in the row, so no result can depend on the order of
        // ticking.
        const QSet<QString> set(selection.begin(), selection.end());
        QCOMPARE(targetsSummary(set), expected);
    }

    // The flags follow catalogue order, the same order as the labels and ids that menuToggles
    // expects.
    void menuToggles_data()
    {
        QTest::addColumn<QStringList>("selection");
        QTest::addColumn<QList<bool>>("checked");
        QTest::newRow("default") << QStringList{"claude-desktop"}
                                 << QList<bool>{true, false, false, false, false, false, false};
        // Nothing is ticked, although targetsSummary reads "Claude Desktop" for the same empty
        // set: that name is a fallback label, not a selection. The parentheses matter, as they ask
        // for seven copies of false, where braces would list the elements.
        QTest::newRow("empty") << QStringList{} << QList<bool>(7, false);
        QTest::newRow("unknown only") << QStringList{"emacs"} << QList<bool>(7, false);
        // Codex is third and antigravity seventh in the catalogue, so those two flags are true;
        // emacs has no toggle and leaves no trace.
        QTest::newRow("two") << QStringList{"antigravity", "codex", "emacs"}
                             << QList<bool>{false, false, true, false, false, false, true};
    }
    void menuToggles()
    {
        QFETCH(QStringList, selection);
        QFETCH(QList<bool>, checked);
        PanelState s = launchState();
        s.selectedTargets = QSet<QString>(selection.begin(), selection.end());
        const PanelContent c = buildPanelContent(s);
        const PanelItem *menu = findItem(c, Id::IdeRow, PanelItemKind::TargetsMenu);
        // Must stay ahead of the reads through menu, which is null if the row has no targets menu.
        QVERIFY(menu);
        // Compares with the function itself, since the wording is already covered by
        // targetsSummaryRows; what matters here is that the menu shows that same summary.
        QCOMPARE(menu->text, targetsSummary(s.selectedTargets));
        QStringList labels, idsInMenu;
        QList<bool> states;
        // Splits the toggles into three parallel lists, so a failure shows whether a label, an id
        // or a tick is wrong.
        for (const PanelToggle &t : menu->toggles) {
            labels.append(t.label);
            idsInMenu.append(t.id);
            states.append(t.checked);
        }
        QCOMPARE(labels, (QStringList{"Claude Desktop", "Claude Code", "Codex", "Cursor",
                                      "Windsurf", "VS Code", "Antigravity"}));
        QCOMPARE(idsInMenu, (QStringList{"claude-desktop", "claude-code", "codex", "cursor",
                                         "windsurf", "vscode", "antigravity"}));
        QCOMPARE(states, checked);
    }

    // One expected entry stands for one element, twelve at launch and fifteen in the second row,
    // matching the longest list in presence_data.
    void textLines_data()
    {
        QTest::addColumn<PanelState>("state");
        QTest::addColumn<QStringList>("expected");
        const QString rule(32, u'-');
        const QString hint = pairingHintText();

        QTest::newRow("launch") << launchState()
                                << QStringList{"VYRE Desktop Runner",
                                               "Build 41 · checking…",
                                               "Not paired.",
                                               rule,
                                               "Runner: off",
                                               "Key: checking…",
                                               "[Start runner] [Stop]",
                                               "Lane: iCloud (app default) [iCloud] [Folder…]",
                                               "IDEs: Claude Desktop ▾ [Register]",
                                               rule,
                                               hint,
                                               "[Refresh] [Quit]"};

        PanelState busy = launchState();
        busy.pairingIsWorking = true;
        // Assigning a QString, even a null one, gives the optional a value, so the pairing error
        // appears as the empty entry after "Not paired."
        busy.pairingLastError = QString();
        // The line break stays inside a single entry: rendering does not split an element's text
        // into several lines.
        busy.runnerLastError = QStringLiteral("Could not start\nthe agent");
        busy.updatesAvailable =
            PanelState::UpdateOffer{QStringLiteral("42"), QStringLiteral("https://x")};
        // The build line shows this text and the banner shows the offer; they are separate fields,
        // so both are set to tell the same story.
        busy.updatesStatusText = QStringLiteral("update available — build 42");
        // Three known targets cross the limit for names, hence "3 selected" in the IDE line.
        busy.selectedTargets = {QStringLiteral("codex"), QStringLiteral("cursor"),
                                QStringLiteral("vscode")};
        QTest::newRow("busy, errors, offer")
            << busy
            << QStringList{"VYRE Desktop Runner (working…)",
                           "Build 41 · update available — build 42",
                           "Not paired.",
                           "",
                           rule,
                           "Update available — build 42 [Download]",
                           "Runner: off",
                           "Key: checking…",
                           "Could not start\nthe agent",
                           "[Start runner] [Stop]",
                           "Lane: iCloud (app default) [iCloud] [Folder…]",
                           "IDEs: 3 selected ▾ [Register (disabled)]",
                           rule,
                           hint,
                           "[Refresh] [Quit]"};
    }
    void textLines()
    {
        QFETCH(PanelState, state);
        QFETCH(QStringList, expected);
        QCOMPARE(panelContentLines(buildPanelContent(state)), expected);
    }
};

// Starts a QCoreApplication and no GUI, so the tests need no display. The generated moc file is
// included below because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestPanelContent)
#include "tst_panelcontent.moc"
