/*
 * Defines the "vyre.tool" logging category, which starts at info level.
 */
#include "tool/ToolLog.h"

Q_LOGGING_CATEGORY(lcTool, "vyre.tool", QtInfoMsg)
