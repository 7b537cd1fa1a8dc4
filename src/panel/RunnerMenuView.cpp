/*
 * Shows panel content as a column of widgets and updates it in place, so widgets survive from one
 * snapshot to the next. setContent stores the content, gets a slot for each element from slotFor
 * and passes rows to updateRow, which reuses, creates or discards item widgets and has updateItem
 * fill them. Button clicks look up their action in m_buttonActions, menu entries carry their
 * target id, and both leave through dispatchPanelAction. A font or palette change sends the stored
 * content through setContent again.
 */
#include "panel/RunnerMenuView.h"

#include "panel/BusyIndicator.h"
#include "panel/ElidedLabel.h"
#include "panel/PanelActions.h"
#include "panel/PanelButton.h"
#include "panel/PanelDivider.h"
#include "panel/PanelIcons.h"
#include "panel/PanelStyle.h"
#include "panel/TargetsMenuButton.h"
#include "panel/WrappingLabel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

RunnerMenuView::RunnerMenuView(PanelActions &actions, QString resourcesDir, QWidget *parent)
    : QWidget(parent), m_actions(actions), m_resourcesDir(std::move(resourcesDir)),
      m_column(new QVBoxLayout(this))
{
    m_column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    m_column->setSpacing(kSpacing);
    // The stretch goes in first and stays last, because slotFor inserts elements in front of it.
    // It absorbs spare height below them.
    m_column->addStretch(1);
    setFixedWidth(kWidth);
    QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    // Wrapping texts make the height depend on the width, so the policy has to announce it to an
    // enclosing layout.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

RunnerMenuView::~RunnerMenuView() = default;

int RunnerMenuView::contentHeight() const
{
    // Includes the margins. Hidden element widgets add nothing, since Qt layouts skip them.
    return m_column->totalHeightForWidth(kWidth);
}

// Decides which widget class shows an item, and so which widgets can be reused. A brand icon
// replaced by the terminal symbol keeps its label, while a text whose elide changes from None to
// End needs a new widget.
RunnerMenuView::SlotType RunnerMenuView::slotType(const PanelItem &item)
{
    switch (item.kind) {
    case PanelItemKind::Text:
        return item.style.elide == PanelElide::None ? SlotType::WrappingText : SlotType::ElidedText;
    case PanelItemKind::BrandIcon:
    case PanelItemKind::TerminalSymbol:
    case PanelItemKind::UpdateSymbol:
        return SlotType::Image;
    case PanelItemKind::Spinner:
        return SlotType::Spinner;
    case PanelItemKind::FlexibleSpace:
        return SlotType::Space;
    case PanelItemKind::Button:
        return SlotType::Button;
    case PanelItemKind::TargetsMenu:
        return SlotType::Menu;
    }
    return SlotType::Space;
}

void RunnerMenuView::setContent(const PanelContent &content)
{
    // Stored first: the loop below walks this copy, and the lookup methods and changeEvent read it
    // later.
    m_content = content;
    QSet<PanelElementId> present;
    for (const PanelElement &element : m_content.elements) {
        present.insert(element.id);
        ElementSlot &slot = slotFor(element);
        if (slot.row)
            updateRow(slot, element);
        slot.widget->setVisible(true);
        // Drop cached size hints now, so the height asked for next is the new one.
        slot.widget->updateGeometry();
    }
    // Vanished elements keep their slot and widgets for the next time they appear. Their buttons
    // keep their entries in m_buttonActions too, which is why buttonFor walks the current content
    // and not that map.
    for (auto &[id, slot] : m_slots) {
        if (!present.contains(id))
            slot.widget->setVisible(false);
    }
    m_column->invalidate();
    updateGeometry();
    // Emitted last, so a receiver that calls contentHeight gets the new height.
    Q_EMIT contentSizeChanged();
}

RunnerMenuView::ElementSlot &RunnerMenuView::slotFor(const PanelElement &element)
{
    auto found = m_slots.find(element.id);
    if (found != m_slots.end() && found->second.kind == element.kind)
        return found->second;
    if (found != m_slots.end()) {
        // An element never changes its kind; should it, start it afresh.
        for (const ItemSlot &item : found->second.items)
            m_buttonActions.remove(qobject_cast<QAbstractButton *>(item.widget));
        // Everything that needs the old slot happens before the erase, which invalidates the
        // iterator.
        m_column->removeWidget(found->second.widget);
        found->second.widget->hide();
        found->second.widget->deleteLater();
        m_slots.erase(found);
    }

    ElementSlot slot;
    slot.kind = element.kind;
    if (element.kind == PanelElementKind::Divider) {
        slot.widget = new PanelDivider(this);
    } else {
        slot.widget = new QWidget(this);
        slot.row = new QHBoxLayout(slot.widget);
        slot.row->setContentsMargins(0, 0, 0, 0);
        slot.trailing = new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum);
        slot.row->addSpacerItem(slot.trailing);
    }
    // The name carries the enum position: the header is panelElement0 and the footer
    // panelElement14. A new enumerator in between renumbers those after it.
    slot.widget->setObjectName(QStringLiteral("panelElement%1").arg(int(element.id)));
    slot.widget->hide();

    // Keep the column in element order.
    int index = 0;
    // The number of smaller ids is the new widget's position. With Header (0), TopDivider (4) and
    // Footer (14) in place, RunnerStatus (6) counts two and goes in at index 2, before the footer.
    // Hidden slots count as well, because their widgets are still in the layout.
    for (const auto &[id, existing] : m_slots) {
        if (id < element.id)
            ++index;
    }
    m_column->insertWidget(index, slot.widget);
    return m_slots.emplace(element.id, slot).first->second;
}

void RunnerMenuView::updateRow(ElementSlot &slot, const PanelElement &element)
{
    // A spacing of -1 makes the layout take its value from the widget's style.
    slot.row->setSpacing(element.defaultSpacing ? -1 : kRowSpacing);

    // Reuse the existing widgets in order wherever the item type matches; only
    // items that appeared or vanished are created or removed.
    const QList<ItemSlot> old = slot.items;
    QList<ItemSlot> next;
    qsizetype cursor = 0;
    bool hasSpace = false;
    bool hasWrappingText = false;
    bool hasShrinker = false;
    // The whole row is scanned before any item is updated, because a text early in the row must
    // know whether a later item can shrink.
    for (const PanelItem &item : element.items) {
        const SlotType type = slotType(item);
        hasSpace = hasSpace || type == SlotType::Space;
        hasWrappingText = hasWrappingText || type == SlotType::WrappingText;
        hasShrinker = hasShrinker || type == SlotType::ElidedText || type == SlotType::Menu;
    }
    for (const PanelItem &item : element.items) {
        const SlotType type = slotType(item);
        qsizetype match = -1;
        // The search starts at the cursor and never goes back, so reused widgets keep their
        // relative order. With old items Spinner, Button and new items Button, Spinner, the button
        // matches at 1, the old spinner is discarded, and a new spinner is created after the
        // button.
        for (qsizetype j = cursor; j < old.size(); ++j) {
            if (old[j].type == type) {
                match = j;
                break;
            }
        }
        ItemSlot itemSlot;
        if (match >= 0) {
            for (qsizetype j = cursor; j < match; ++j)
                discardItem(slot.row, old[j]);
            cursor = match + 1;
            itemSlot = old[match];
        } else {
            itemSlot = createItem(item);
            // The items placed so far fill the front of the layout, so their count is the
            // insertion index. Old items still waiting for a match and the trailing spacer come
            // after it.
            const int at = int(next.size());
            if (itemSlot.spacer)
                slot.row->insertSpacerItem(at, itemSlot.spacer);
            else
                slot.row->insertWidget(at, itemSlot.widget, 0, Qt::AlignVCenter);
        }
        // A widget created under a parent already on screen starts hidden, and a hidden one would
        // be left out of the row's size.
        if (itemSlot.widget)
            itemSlot.widget->setVisible(true);
        updateItem(itemSlot, item, hasShrinker);
        next.append(itemSlot);
    }
    for (qsizetype j = cursor; j < old.size(); ++j)
        discardItem(slot.row, old[j]);
    slot.items = next;

    // Rows keep their items at the leading edge unless a flexible space or a
    // wrapping text takes the free width.
    const bool trailingTakesRoom = !hasSpace && !hasWrappingText;
    slot.trailing->changeSize(0, 0, trailingTakesRoom ? QSizePolicy::Expanding : QSizePolicy::Fixed,
                              QSizePolicy::Minimum);
    // A spacer's changeSize does not notify its layout, so the row would otherwise keep its cached
    // geometry.
    slot.row->invalidate();
}

// Creates the bare widget or spacer; updateItem fills it, so new and reused items take the same
// path. The widget starts as a child of the view and moves under the row's widget when updateRow
// inserts it into the layout.
RunnerMenuView::ItemSlot RunnerMenuView::createItem(const PanelItem &item)
{
    ItemSlot slot;
    slot.type = slotType(item);
    switch (slot.type) {
    case SlotType::WrappingText:
        slot.widget = new WrappingLabel(this);
        break;
    case SlotType::ElidedText:
        slot.widget = new ElidedLabel(Qt::ElideRight, this);
        break;
    case SlotType::Image: {
        auto *label = new QLabel(this);
        label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        slot.widget = label;
        break;
    }
    case SlotType::Spinner:
        slot.widget = new BusyIndicator(this);
        break;
    case SlotType::Space:
        slot.spacer = new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum);
        break;
    case SlotType::Button: {
        auto *button = new PanelButton(this);
        connect(button, &QPushButton::clicked, this, [this, button] {
            // Looked up at click time, so a reused button sends the action of its current item,
            // and one without an entry does nothing.
            const auto found = m_buttonActions.constFind(button);
            if (found == m_buttonActions.constEnd())
                return;
            const PanelAction action = *found; // the action may replace the content
            dispatchPanelAction(m_actions, action);
        });
        slot.widget = button;
        break;
    }
    case SlotType::Menu:
        slot.widget = new TargetsMenuButton(this);
        break;
    }
    return slot;
}

void RunnerMenuView::updateItem(ItemSlot &slot, const PanelItem &item, bool rowShrinksElsewhere)
{
    const QFont base = font();
    const QPalette basePalette = palette();
    switch (slot.type) {
    case SlotType::WrappingText: {
        auto *label = static_cast<WrappingLabel *>(slot.widget);
        applyPanelTextStyle(label, item.style, base, basePalette);
        label->setSelectable(item.style.selectable);
        label->setText(item.text);
        // Next to a shortening item a short caption keeps its width; elsewhere it wraps.
        QSizePolicy policy = label->sizePolicy();
        policy.setHorizontalPolicy(rowShrinksElsewhere ? QSizePolicy::Fixed
                                                       : QSizePolicy::Preferred);
        label->setSizePolicy(policy);
        break;
    }
    case SlotType::ElidedText: {
        auto *label = static_cast<ElidedLabel *>(slot.widget);
        applyPanelTextStyle(label, item.style, base, basePalette);
        // slotType sends PanelElide::None to a wrapping label, so Middle and End are the cases
        // left here.
        label->setElideMode(item.style.elide == PanelElide::Middle ? Qt::ElideMiddle
                                                                   : Qt::ElideRight);
        label->setText(item.text);
        break;
    }
    case SlotType::Image: {
        auto *label = static_cast<QLabel *>(slot.widget);
        label->setPixmap(imageFor(item.kind));
        // Records the kind asked for, not the picture drawn: a brand icon that fell back to the
        // terminal symbol still reads BrandIcon.
        label->setProperty("panelItemKind", int(item.kind));
        break;
    }
    case SlotType::Spinner:
    case SlotType::Space:
        break;
    case SlotType::Button: {
        auto *button = static_cast<PanelButton *>(slot.widget);
        button->setFont(panelFont(item.style.font, item.style.medium, base));
        button->setCompact(item.style.font == PanelFont::Caption2);
        button->setText(item.text);
        button->setEnabled(item.enabled);
        // A reused button may still have its former item's action, so an item without one must
        // clear the entry.
        if (item.action)
            m_buttonActions.insert(button, *item.action);
        else
            m_buttonActions.remove(button);
        break;
    }
    case SlotType::Menu:
        updateMenu(static_cast<TargetsMenuButton *>(slot.widget), item);
        break;
    }
}

// Rebuilds the entries only when the target ids or their order differ. Otherwise the existing
// actions stay and just their labels and check marks are refreshed.
void RunnerMenuView::updateMenu(TargetsMenuButton *button, const PanelItem &item)
{
    button->setFont(panelFont(item.style.font, item.style.medium, font()));
    button->setSummary(item.text);
    button->setEnabled(item.enabled);

    QMenu *menu = button->targetsMenu();
    QList<QAction *> actions = menu->actions();
    bool sameTargets = actions.size() == item.toggles.size();
    // Runs only when the sizes are equal, which keeps the index valid in both lists, and stops at
    // the first differing id.
    for (qsizetype i = 0; sameTargets && i < actions.size(); ++i)
        sameTargets = actions[i]->data().toString() == item.toggles[i].id;
    if (!sameTargets) {
        menu->clear();
        actions.clear();
        for (const PanelToggle &toggle : item.toggles) {
            QAction *action = menu->addAction(toggle.label);
            action->setCheckable(true);
            action->setData(toggle.id);
            const QString id = toggle.id;
            connect(action, &QAction::triggered, this, [this, id](bool checked) {
                dispatchPanelAction(m_actions, PanelAction{PanelActionKind::ToggleTarget, id},
                                    checked);
            });
            actions.append(action);
        }
    }
    for (qsizetype i = 0; i < actions.size(); ++i) {
        actions[i]->setText(item.toggles[i].label);
        // setChecked emits toggled but not triggered, so refreshing a check mark does not dispatch
        // an action.
        actions[i]->setChecked(item.toggles[i].checked);
    }
}

void RunnerMenuView::discardItem(QHBoxLayout *row, const ItemSlot &slot)
{
    // removeItem gives ownership back to the caller. A spacer is not a QObject and has no deferred
    // deletion, so it is deleted directly.
    if (slot.spacer) {
        row->removeItem(slot.spacer);
        delete slot.spacer;
        return;
    }
    // For a widget that is not a button the cast gives nullptr, which is never a key, so nothing
    // is removed. Deletion is deferred because a button's own click can lead here, through an
    // action that replaces the content.
    m_buttonActions.remove(qobject_cast<QAbstractButton *>(slot.widget));
    row->removeWidget(slot.widget);
    slot.widget->hide();
    slot.widget->deleteLater();
}

QPixmap RunnerMenuView::imageFor(PanelItemKind kind)
{
    const qreal dpr = devicePixelRatioF();
    if (kind == PanelItemKind::UpdateSymbol)
        return updateSymbolPixmap(panelColour(PanelColour::Orange, palette()), dpr);
    if (kind == PanelItemKind::BrandIcon) {
        // Read once; a file that failed to load is tried again on the next update.
        if (!m_brandImageLoaded) {
            m_brandImage = loadBrandImage(m_resourcesDir);
            m_brandImageLoaded = !m_brandImage.isNull();
        }
        const QPixmap brand = headerBrandPixmap(m_brandImage, dpr);
        if (!brand.isNull())
            return brand;
    }
    // Reached for TerminalSymbol itself and for a brand icon whose image could not be loaded.
    return terminalSymbolPixmap(dpr);
}

QWidget *RunnerMenuView::elementWidget(PanelElementId id) const
{
    const auto found = m_slots.find(id);
    return found == m_slots.end() ? nullptr : found->second.widget;
}

QWidget *RunnerMenuView::itemWidget(PanelElementId id, int index) const
{
    const auto found = m_slots.find(id);
    // The slot of an absent element outlives it, so the current content is checked as well before
    // its widgets are handed out.
    if (found == m_slots.end() || !m_content.find(id) || index < 0 ||
        index >= found->second.items.size())
        return nullptr;
    return found->second.items.at(index).widget;
}

QAbstractButton *RunnerMenuView::buttonFor(PanelActionKind kind) const
{
    for (const PanelElement &element : m_content.elements) {
        const auto found = m_slots.find(element.id);
        if (found == m_slots.end())
            continue;
        for (const ItemSlot &item : found->second.items) {
            auto *button = qobject_cast<QAbstractButton *>(item.widget);
            // The contains test is essential: value() returns a default PanelAction for a missing
            // key, whose kind is Refresh, so a button without an action would pass for the refresh
            // button.
            if (button && m_buttonActions.contains(button) &&
                m_buttonActions.value(button).kind == kind)
                return button;
        }
    }
    return nullptr;
}

// Searches the slots and not the current content, so unlike buttonFor it also finds the menu
// button while its element is hidden.
TargetsMenuButton *RunnerMenuView::targetsButton() const
{
    for (const auto &[id, slot] : m_slots) {
        for (const ItemSlot &item : slot.items) {
            if (item.type == SlotType::Menu)
                return static_cast<TargetsMenuButton *>(item.widget);
        }
    }
    return nullptr;
}

void RunnerMenuView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    const auto type = event->type();
    // The flag stops a restyle from starting another, should applying the content change the
    // panel's font or palette in turn.
    if ((type == QEvent::PaletteChange || type == QEvent::FontChange) && !m_restyling) {
        // Styles derive from the panel's own font and palette: apply them again.
        m_restyling = true;
        // Passes a copy because setContent assigns its argument to m_content, which it would
        // otherwise alias.
        setContent(PanelContent(m_content));
        m_restyling = false;
    }
}
