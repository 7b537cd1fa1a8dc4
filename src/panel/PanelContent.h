#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

/// Everything the panel shows, read from the three models at one moment.
struct PanelState
{
    struct UpdateOffer
    {
        QString build;
        QString url;
        bool operator==(const UpdateOffer &) const = default;
    };

    QString pairingStatus;
    std::optional<QString> pairingLastError;
    bool pairingIsWorking = false;
    /// Pairing links waiting for a free tool run slot.
    int pairingWaitingLinks = 0;
    QSet<QString> selectedTargets;

    QString runnerStatusText;
    QString runnerKeyStatus;
    std::optional<QString> runnerLastError;
    QString runnerLaneLabel;

    QString updatesStatusText;
    std::optional<UpdateOffer> updatesAvailable;
    QString currentBuildText;

    /// Whether the brand image resource exists and decodes.
    bool brandIconAvailable = false;
};

/// What a control asks for when activated.
enum class PanelActionKind {
    Download,
    StartRunner,
    Stop,
    ICloudLane,
    FolderLane,
    ToggleTarget,
    Register,
    Refresh,
    Quit,
};

/// A control's action; `targetId` names the target of ToggleTarget only.
struct PanelAction
{
    PanelActionKind kind = PanelActionKind::Refresh;
    QString targetId;
    bool operator==(const PanelAction &) const = default;
};

enum class PanelFont { Default, Headline, Caption, Caption2 };
enum class PanelColour { Normal, Secondary, Tertiary, Red, Orange };
/// How a one-line text is shortened; None means it wraps onto as many lines as it needs.
enum class PanelElide { None, Middle, End };

struct PanelTextStyle
{
    PanelFont font = PanelFont::Default;
    PanelColour colour = PanelColour::Normal;
    bool medium = false;
    bool selectable = false;
    /// The text always gets the height its whole text needs (wraps, never cut).
    bool fullHeight = false;
    PanelElide elide = PanelElide::None;
    bool operator==(const PanelTextStyle &) const = default;
};

/// One toggle of the IDE targets menu.
struct PanelToggle
{
    QString id;
    QString label;
    bool checked = false;
    bool operator==(const PanelToggle &) const = default;
};

enum class PanelItemKind {
    Text,
    BrandIcon,      ///< the brand image, 18 x 18, rounded
    TerminalSymbol, ///< stands in for a missing brand image
    UpdateSymbol,   ///< orange down arrow in a filled circle
    Spinner,
    FlexibleSpace,
    Button,
    TargetsMenu, ///< pull-down of toggles; `text` is the summary shown closed
};

/// One thing inside an element: a text, an image, a control or a space.
struct PanelItem
{
    PanelItemKind kind = PanelItemKind::Text;
    QString text;
    PanelTextStyle style;
    bool enabled = true;
    std::optional<PanelAction> action;
    QList<PanelToggle> toggles;
    bool operator==(const PanelItem &) const = default;
};

/// Which element of the column this is; the order is the column's order.
enum class PanelElementId {
    Header,
    BuildLine,
    PairingStatus,
    PairingWaiting,
    PairingError,
    TopDivider,
    UpdateBanner,
    RunnerStatus,
    KeyStatus,
    RunnerError,
    RunnerButtons,
    LaneRow,
    IdeRow,
    BottomDivider,
    PairingHint,
    Footer,
};

enum class PanelElementKind {
    Header,
    BuildLine,
    Label,
    Divider,
    Banner,
    ButtonsRow,
    LaneRow,
    IdeRow,
    Hint,
    Footer
};

/// One element of the column: a label (one Text item), a divider (no items) or a row.
struct PanelElement
{
    PanelElementId id = PanelElementId::Header;
    PanelElementKind kind = PanelElementKind::Label;
    QList<PanelItem> items;
    /// Rows space their items 6 points apart unless this says the toolkit's default.
    bool defaultSpacing = false;
    bool operator==(const PanelElement &) const = default;
};

/// The panel's present elements, top to bottom.
struct PanelContent
{
    QList<PanelElement> elements;

    /// The element with this id, or nullptr when it is absent.
    const PanelElement *find(PanelElementId id) const;
    bool operator==(const PanelContent &) const = default;
};

/// The title of the panel's header.
QString panelTitle();

/// The fixed pairing hint at the foot of the panel.
QString pairingHintText();

/// The one-line summary of a target selection shown on the IDE menu.
QString targetsSummary(const QSet<QString> &selection);

/// The panel's elements for one snapshot of the models. No side effects.
PanelContent buildPanelContent(const PanelState &state);
