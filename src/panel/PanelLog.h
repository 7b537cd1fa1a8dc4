#pragma once

#include <QLoggingCategory>

/// The panel: the actions the user takes in it. Debug lines are off unless
/// QT_LOGGING_RULES turns them on ("vyre.panel.debug=true").
Q_DECLARE_LOGGING_CATEGORY(lcPanel)
