#pragma once

#include "panel/PanelContent.h"

#include <QString>

/// What the panel's controls ask for; the application forwards each call to a model.
/// Every call happens on the main thread and must return without waiting.
class PanelActions
{
public:
    virtual ~PanelActions() = default;

    virtual void download() = 0;
    virtual void startRunner() = 0;
    virtual void stopRunner() = 0;
    virtual void useICloudLane() = 0;
    virtual void chooseFolderLane() = 0;
    /// A toggle of the IDE menu was activated; `selected` is its new state.
    virtual void setTargetSelected(const QString &id, bool selected) = 0;
    virtual void registerSelected() = 0;
    virtual void refresh() = 0;
    virtual void quit() = 0;
};

/// Calls the member of `actions` that `action` names. `checked` is the new
/// state of a toggle and is read for ToggleTarget only.
void dispatchPanelAction(PanelActions &actions, const PanelAction &action, bool checked = false);
