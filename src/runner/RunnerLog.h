#pragma once

#include <QLoggingCategory>

/// The runner agent's decisions and the key-status probe. Debug lines are off unless
/// QT_LOGGING_RULES turns them on ("vyre.runner.debug=true").
Q_DECLARE_LOGGING_CATEGORY(lcRunner)
