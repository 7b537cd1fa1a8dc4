/*
 * Defines the tray's logging category, whose debug messages are off by default.
 */
#include "platform/linux/tray/TrayLog.h"

Q_LOGGING_CATEGORY(lcTray, "vyre.tray", QtInfoMsg)
