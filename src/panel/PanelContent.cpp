/*
 * Describes the whole panel as plain data: buildPanelContent() reads a PanelState and appends
 * elements from top to bottom, each filled with items made by the small helpers. No widget is
 * created and no action runs here; a button merely carries the kind of action it stands for. Rows
 * that depend on the state are left out altogether instead of being added empty, so the position
 * of a row varies and find() is the way to look one up by its id.
 */
#include "panel/PanelContent.h"
#include "pairing/IdeTarget.h"
#include "platform/PlatformTexts.h"

namespace {

// Sets just the font and colour; weight, elision, selection and height keep the defaults of
// PanelTextStyle until a caller changes them.
PanelTextStyle textStyle(PanelFont font, PanelColour colour = PanelColour::Normal)
{
    PanelTextStyle s;
    s.font = font;
    s.colour = colour;
    return s;
}

PanelItem text(const QString &value, PanelTextStyle style)
{
    PanelItem item;
    item.kind = PanelItemKind::Text;
    item.text = value;
    item.style = style;
    return item;
}

/// A selectable label that always shows its whole text.
PanelItem fullText(const QString &value, PanelFont font, PanelColour colour, bool selectable)
{
    // The caller decides on selection, and the pairing hint passes false; fullHeight is set either
    // way.
    PanelTextStyle s = textStyle(font, colour);
    s.selectable = selectable;
    s.fullHeight = true;
    return text(value, s);
}

PanelItem item(PanelItemKind kind)
{
    PanelItem i;
    i.kind = kind;
    return i;
}

PanelItem button(const QString &title, PanelActionKind action, PanelFont font = PanelFont::Default,
                 bool enabled = true)
{
    PanelItem i;
    i.kind = PanelItemKind::Button;
    i.text = title;
    i.style = textStyle(font);
    i.enabled = enabled;
    // The target id stays empty because dispatchPanelAction() reads it for ToggleTarget only, and
    // the toggles of the menu carry their own ids.
    i.action = PanelAction{action, {}};
    return i;
}

PanelElement element(PanelElementId id, PanelElementKind kind, QList<PanelItem> items = {})
{
    PanelElement e;
    e.id = id;
    e.kind = kind;
    e.items = std::move(items);
    return e;
}

// Makes one toggle for each known target, in the order of knownTargets(), switched on when its id
// is in `selection`. An id in `selection` that is not a known target gets no toggle, and
// targetsSummary() does not count it either, so the title and the toggles agree on what they
// cover.
PanelItem targetsMenu(const QSet<QString> &selection)
{
    PanelItem menu;
    menu.kind = PanelItemKind::TargetsMenu;
    menu.text = targetsSummary(selection);
    menu.style = textStyle(PanelFont::Caption2);
    menu.style.elide = PanelElide::End;
    for (const IdeTarget &t : knownTargets()) {
        PanelToggle toggle{t.id, t.label, selection.contains(t.id)};
        menu.toggles.append(toggle);
    }
    return menu;
}

} // namespace

// Scans from the top and returns the first match, or null when the current state has no such row.
// The pointer leads into `elements`, so it must not be used after that list changes or the content
// is gone.
const PanelElement *PanelContent::find(PanelElementId id) const
{
    for (const PanelElement &e : elements) {
        if (e.id == id)
            return &e;
    }
    return nullptr;
}

QString panelTitle()
{
    return QStringLiteral("VYRE Desktop Runner");
}

QString pairingHintText()
{
    // The place text is set between a part that ends in a space and one that begins with a full
    // stop, so it needs neither of its own.
    return QStringLiteral(
               "To pair: in the VYRE app, open Lumen Mode \u2192 Generate pairing link, then "
               "open that vyre:// link ") +
           pairingLinkPlaceText() +
           QStringLiteral(". This app handles it \u2014 no terminal, no token typing.");
}

// Walks the known targets instead of the set, because a QSet has no fixed order and the labels
// could otherwise change places between calls. Up to two labels are written out with a comma;
// three give "3 selected".
QString targetsSummary(const QSet<QString> &selection)
{
    QStringList labels;
    for (const IdeTarget &t : knownTargets()) {
        if (selection.contains(t.id))
            labels.append(t.label);
    }
    // Also taken when the selection holds nothing but unknown ids. constFirst() needs at least one
    // known target.
    if (labels.isEmpty())
        return knownTargets().constFirst().label; // the default target's label
    if (labels.size() <= 2)
        return labels.join(QStringLiteral(", "));
    return QString::number(labels.size()) + QStringLiteral(" selected");
}

PanelContent buildPanelContent(const PanelState &state)
{
    PanelContent content;
    // `out` refers to the list inside `content`, so each append below goes straight into the
    // result, and the order of the blocks is the order of the rows.
    QList<PanelElement> &out = content.elements;

    // 1 header: icon, title, and a trailing spinner while pairing works.
    {
        QList<PanelItem> items{
            item(state.brandIconAvailable ? PanelItemKind::BrandIcon
                                          : PanelItemKind::TerminalSymbol),
            text(panelTitle(), textStyle(PanelFont::Headline)),
        };
        // The flexible space has to come before the spinner, as it is what takes up the room
        // between the title and the trailing edge.
        if (state.pairingIsWorking) {
            items.append(item(PanelItemKind::FlexibleSpace));
            items.append(item(PanelItemKind::Spinner));
        }
        out.append(element(PanelElementId::Header, PanelElementKind::Header, items));
    }

    // 2 build line.
    out.append(element(PanelElementId::BuildLine, PanelElementKind::BuildLine,
                       {text(QStringLiteral("Build ") + state.currentBuildText +
                                 QStringLiteral(" \u00B7 ") + state.updatesStatusText,
                             textStyle(PanelFont::Caption2, PanelColour::Secondary))}));

    // 3, 4 pairing status, links waiting for their turn, and error.
    out.append(
        element(PanelElementId::PairingStatus, PanelElementKind::Label,
                {fullText(state.pairingStatus, PanelFont::Caption, PanelColour::Secondary, true)}));
    // A count of zero adds no row. One link has its own singular sentence, while 3 gives "3 links
    // waiting" through arg().
    if (state.pairingWaitingLinks > 0) {
        const QString waiting =
            state.pairingWaitingLinks == 1
                ? QStringLiteral("1 link waiting for a free moku-mcp run\u2026")
                : QStringLiteral("%1 links waiting for a free moku-mcp run\u2026")
                      .arg(state.pairingWaitingLinks);
        out.append(element(PanelElementId::PairingWaiting, PanelElementKind::Label,
                           {fullText(waiting, PanelFont::Caption, PanelColour::Secondary, true)}));
    }
    // The error is dereferenced only behind this check, and without one there is no row.
    if (state.pairingLastError) {
        out.append(element(
            PanelElementId::PairingError, PanelElementKind::Label,
            {fullText(*state.pairingLastError, PanelFont::Caption, PanelColour::Red, true)}));
    }

    // Counts as 5 in the numbering of these blocks, and is there in every state.
    out.append(element(PanelElementId::TopDivider, PanelElementKind::Divider));

    // 6 update banner.
    if (state.updatesAvailable) {
        PanelTextStyle offer = textStyle(PanelFont::Caption);
        offer.medium = true;
        out.append(element(
            PanelElementId::UpdateBanner, PanelElementKind::Banner,
            {item(PanelItemKind::UpdateSymbol),
             text(QStringLiteral("Update available \u2014 build ") + state.updatesAvailable->build,
                  offer),
             item(PanelItemKind::FlexibleSpace),
             button(QStringLiteral("Download"), PanelActionKind::Download, PanelFont::Caption2)}));
    }

    // 7, 8, 9 runner lines.
    out.append(element(
        PanelElementId::RunnerStatus, PanelElementKind::Label,
        {text(state.runnerStatusText, textStyle(PanelFont::Caption, PanelColour::Secondary))}));
    out.append(element(
        PanelElementId::KeyStatus, PanelElementKind::Label,
        {text(state.runnerKeyStatus, textStyle(PanelFont::Caption2, PanelColour::Secondary))}));
    if (state.runnerLastError) {
        out.append(element(
            PanelElementId::RunnerError, PanelElementKind::Label,
            {fullText(*state.runnerLastError, PanelFont::Caption2, PanelColour::Red, true)}));
    }

    // 10 runner buttons.
    {
        PanelElement row =
            element(PanelElementId::RunnerButtons, PanelElementKind::ButtonsRow,
                    {button(QStringLiteral("Start runner"), PanelActionKind::StartRunner),
                     button(QStringLiteral("Stop"), PanelActionKind::Stop)});
        // Must be set before the append, which copies the row; a later change to `row` would not
        // reach the content.
        row.defaultSpacing = true;
        out.append(row);
    }

    // 11 lane row.
    {
        PanelTextStyle lane = textStyle(PanelFont::Caption2, PanelColour::Secondary);
        lane.medium = true;
        // Eliding in the middle keeps both the beginning and the end of a long lane label
        // readable.
        lane.elide = PanelElide::Middle;
        out.append(element(
            PanelElementId::LaneRow, PanelElementKind::LaneRow,
            {text(QStringLiteral("Lane:"), textStyle(PanelFont::Caption2, PanelColour::Secondary)),
             text(state.runnerLaneLabel, lane), item(PanelItemKind::FlexibleSpace),
             button(QStringLiteral("iCloud"), PanelActionKind::ICloudLane, PanelFont::Caption2),
             button(QStringLiteral("Folder\u2026"), PanelActionKind::FolderLane,
                    PanelFont::Caption2)}));
    }

    // 12 IDE row: only Register follows the busy flag; the toggles stay usable.
    out.append(element(
        PanelElementId::IdeRow, PanelElementKind::IdeRow,
        {text(QStringLiteral("IDEs:"), textStyle(PanelFont::Caption2, PanelColour::Secondary)),
         targetsMenu(state.selectedTargets), item(PanelItemKind::FlexibleSpace),
         button(QStringLiteral("Register"), PanelActionKind::Register, PanelFont::Caption2,
                !state.pairingIsWorking)}));

    // This is number 13; like the hint and the footer below, it does not depend on the state.
    out.append(element(PanelElementId::BottomDivider, PanelElementKind::Divider));

    // 14 hint.
    out.append(
        element(PanelElementId::PairingHint, PanelElementKind::Hint,
                {fullText(pairingHintText(), PanelFont::Caption2, PanelColour::Tertiary, false)}));

    // 15 footer.
    {
        // The flexible space between the two buttons keeps Refresh and Quit at opposite ends of
        // the row.
        PanelElement row = element(PanelElementId::Footer, PanelElementKind::Footer,
                                   {button(QStringLiteral("Refresh"), PanelActionKind::Refresh),
                                    item(PanelItemKind::FlexibleSpace),
                                    button(QStringLiteral("Quit"), PanelActionKind::Quit)});
        row.defaultSpacing = true;
        out.append(row);
    }
    return content;
}
