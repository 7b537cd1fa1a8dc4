#pragma once

#include "panel/PanelContent.h"
#include "platform/Resources.h"

#include <QHash>
#include <QImage>
#include <QWidget>

#include <map>

class PanelActions;
class QAbstractButton;
class QAction;
class QHBoxLayout;
class QSpacerItem;
class QVBoxLayout;
class TargetsMenuButton;

/// The panel: a 320-point column that draws a PanelContent and hands every
/// activated control to a PanelActions. New content is applied in place: the
/// widgets of an element are kept and only their texts, visibility, enabled
/// state and checks change, so an open IDE menu or a pressed button survives
/// any update. An element that is absent is hidden and leaves no gap.
class RunnerMenuView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kWidth = 320;
    static constexpr int kMargin = 12;
    static constexpr int kSpacing = 10;
    static constexpr int kRowSpacing = 6;

    /// `actions` must outlive the view. The brand image is read from `resourcesDir`.
    explicit RunnerMenuView(PanelActions &actions, QString resourcesDir = applicationResourcesDir(),
                            QWidget *parent = nullptr);
    ~RunnerMenuView() override;

    /// Shows `content`, updating the existing widgets.
    void setContent(const PanelContent &content);
    const PanelContent &content() const { return m_content; }

    /// The height the column needs at its fixed width.
    int contentHeight() const;

    /// The widget of an element (a row, a divider), or nullptr when it was never present.
    QWidget *elementWidget(PanelElementId id) const;
    /// The widget of the `index`-th item of a present element; nullptr for a flexible space.
    QWidget *itemWidget(PanelElementId id, int index) const;
    /// The button of a present element that triggers `kind`, or nullptr.
    QAbstractButton *buttonFor(PanelActionKind kind) const;
    /// The IDE menu's button, or nullptr before the IDE row was first shown.
    TargetsMenuButton *targetsButton() const;

Q_SIGNALS:
    /// The content changed and the height the column needs may have changed with it.
    void contentSizeChanged();

protected:
    void changeEvent(QEvent *event) override;

private:
    enum class SlotType { WrappingText, ElidedText, Image, Spinner, Space, Button, Menu };
    struct ItemSlot
    {
        SlotType type = SlotType::Space;
        QWidget *widget = nullptr;
        QSpacerItem *spacer = nullptr;
    };
    struct ElementSlot
    {
        PanelElementKind kind = PanelElementKind::Label;
        QWidget *widget = nullptr;
        QHBoxLayout *row = nullptr;
        QSpacerItem *trailing = nullptr;
        QList<ItemSlot> items;
    };

    static SlotType slotType(const PanelItem &item);
    ElementSlot &slotFor(const PanelElement &element);
    void updateRow(ElementSlot &slot, const PanelElement &element);
    ItemSlot createItem(const PanelItem &item);
    void updateItem(ItemSlot &slot, const PanelItem &item, bool rowShrinksElsewhere);
    void updateMenu(TargetsMenuButton *button, const PanelItem &item);
    void discardItem(QHBoxLayout *row, const ItemSlot &slot);
    QPixmap imageFor(PanelItemKind kind);

    PanelActions &m_actions;
    QString m_resourcesDir;
    QVBoxLayout *m_column;
    PanelContent m_content;
    std::map<PanelElementId, ElementSlot> m_slots;
    QHash<QAbstractButton *, PanelAction> m_buttonActions;
    QImage m_brandImage;
    bool m_brandImageLoaded = false;
    bool m_restyling = false;
};
