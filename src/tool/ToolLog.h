#pragma once

#include <QLoggingCategory>

/// Runs of the helper tool: started, ended, refused, cut off. Debug lines are off unless
/// QT_LOGGING_RULES turns them on ("vyre.tool.debug=true").
Q_DECLARE_LOGGING_CATEGORY(lcTool)
