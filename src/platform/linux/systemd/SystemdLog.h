#pragma once

#include <QLoggingCategory>

/// The systemd user manager: calls, unit states, job results. Debug lines are off unless
/// QT_LOGGING_RULES turns them on ("vyre.systemd.debug=true").
Q_DECLARE_LOGGING_CATEGORY(lcSystemd)
