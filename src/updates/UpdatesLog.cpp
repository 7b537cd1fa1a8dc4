/*
 * Defines the category, with info as its lowest level by default.
 */
#include "updates/UpdatesLog.h"

Q_LOGGING_CATEGORY(lcUpdates, "vyre.updates", QtInfoMsg)
