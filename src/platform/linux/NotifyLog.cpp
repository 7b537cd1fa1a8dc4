/*
 * Defines the notifier's logging category, whose debug messages stay off until logging rules
 * enable them.
 */
#include "platform/linux/NotifyLog.h"

Q_LOGGING_CATEGORY(lcNotify, "vyre.notify", QtInfoMsg)
