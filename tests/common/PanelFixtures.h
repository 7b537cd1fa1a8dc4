#pragma once

#include "panel/PanelActions.h"
#include "panel/PanelContent.h"

namespace fixtures {

/// The model values right after launch (build 41, nothing checked yet).
PanelState launchPanelState();

/// Panel actions that do nothing, for tests that only show the panel.
class NoActions : public PanelActions
{
public:
    void download() override {}
    void startRunner() override {}
    void stopRunner() override {}
    void useICloudLane() override {}
    void chooseFolderLane() override {}
    void setTargetSelected(const QString &, bool) override {}
    void registerSelected() override {}
    void refresh() override {}
    void quit() override {}
};

} // namespace fixtures
