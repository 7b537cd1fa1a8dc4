/*
 * Turns the action value carried by a panel control into one call on the PanelActions interface.
 * The kind picks the call; the target id and the checked state are passed on for ToggleTarget
 * alone.
 */
#include "panel/PanelActions.h"

void dispatchPanelAction(PanelActions &actions, const PanelAction &action, bool checked)
{
    // There is no default case, so compilers can warn about an unhandled kind; a value that
    // matches none does nothing.
    switch (action.kind) {
    case PanelActionKind::Download:
        actions.download();
        return;
    case PanelActionKind::StartRunner:
        actions.startRunner();
        return;
    case PanelActionKind::Stop:
        actions.stopRunner();
        return;
    case PanelActionKind::ICloudLane:
        actions.useICloudLane();
        return;
    case PanelActionKind::FolderLane:
        actions.chooseFolderLane();
        return;
    case PanelActionKind::ToggleTarget:
        actions.setTargetSelected(action.targetId, checked);
        return;
    case PanelActionKind::Register:
        actions.registerSelected();
        return;
    case PanelActionKind::Refresh:
        actions.refresh();
        return;
    case PanelActionKind::Quit:
        actions.quit();
        return;
    }
}
