/*
 * Defines the panel's logging category, with info as its lowest default level.
 */
#include "panel/PanelLog.h"

Q_LOGGING_CATEGORY(lcPanel, "vyre.panel", QtInfoMsg)
