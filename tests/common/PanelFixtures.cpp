/*
 * Builds a PanelState by hand and returns it by value, so each test has its own to alter; a field
 * not assigned here keeps what PanelState itself gives it.
 */
#include "common/PanelFixtures.h"

namespace fixtures {

PanelState launchPanelState()
{
    PanelState s;
    s.pairingStatus = QStringLiteral("Not paired.");
    s.pairingIsWorking = false;
    s.selectedTargets = {QStringLiteral("claude-desktop")};
    s.runnerStatusText = QStringLiteral("Runner: off");
    s.runnerKeyStatus = QStringLiteral("Key: checking\u2026");
    s.runnerLaneLabel = QStringLiteral("iCloud (app default)");
    s.updatesStatusText = QStringLiteral("checking\u2026");
    s.currentBuildText = QStringLiteral("41");
    s.brandIconAvailable = true;
    return s;
}

} // namespace fixtures
