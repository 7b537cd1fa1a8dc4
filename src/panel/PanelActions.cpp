/*
 * Turns the PanelAction a control carries into the one matching call on the PanelActions object it
 * is given, after writing a debug line that names the action. It keeps no state, and what the call
 * does is up to the object behind the interface.
 */
#include "panel/PanelActions.h"

#include "panel/PanelLog.h"

namespace {

const char *actionName(PanelActionKind kind)
{
    switch (kind) {
    case PanelActionKind::Download:
        return "download";
    case PanelActionKind::StartRunner:
        return "start runner";
    case PanelActionKind::Stop:
        return "stop runner";
    case PanelActionKind::ICloudLane:
        return "iCloud lane";
    case PanelActionKind::FolderLane:
        return "folder lane";
    case PanelActionKind::ToggleTarget:
        return "toggle target";
    case PanelActionKind::Register:
        return "register";
    case PanelActionKind::Refresh:
        return "refresh";
    case PanelActionKind::Quit:
        return "quit";
    }
    // Reached only by a value outside the enumerators above; the switch has no default, so
    // compilers can warn when a new kind is not handled.
    return "?";
}

} // namespace

void dispatchPanelAction(PanelActions &actions, const PanelAction &action, bool checked)
{
    // Only a toggle has a target and a state worth logging; noquote() keeps quotation marks off
    // the id.
    if (action.kind == PanelActionKind::ToggleTarget)
        qCDebug(lcPanel).noquote()
            << "action:" << actionName(action.kind) << action.targetId << (checked ? "on" : "off");
    else
        qCDebug(lcPanel) << "action:" << actionName(action.kind);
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
        // `checked` is passed on as the state to set, not as a request to flip the current one.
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
