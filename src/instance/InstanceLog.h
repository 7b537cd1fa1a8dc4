#pragma once

#include <QLoggingCategory>

/// The single instance: listening, clients taken or dropped. Debug lines are off unless
/// QT_LOGGING_RULES turns them on ("vyre.instance.debug=true").
Q_DECLARE_LOGGING_CATEGORY(lcInstance)
