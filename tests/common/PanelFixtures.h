#pragma once

#include "panel/PanelContent.h"

namespace fixtures {

/// The model values right after launch (build 41, nothing checked yet).
PanelState launchPanelState();

} // namespace fixtures
