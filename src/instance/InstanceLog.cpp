/*
 * Defines the single instance's log category, letting info and above through by default.
 */
#include "instance/InstanceLog.h"

Q_LOGGING_CATEGORY(lcInstance, "vyre.instance", QtInfoMsg)
