#pragma once

#include <QLoggingCategory>

/// The update check: each fetch and what it gave. Debug lines are off unless
/// QT_LOGGING_RULES turns them on ("vyre.updates.debug=true").
Q_DECLARE_LOGGING_CATEGORY(lcUpdates)
