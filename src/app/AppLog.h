#pragma once

#include <QLoggingCategory>

/// The application shell's debug lines (the launch's course among them): off
/// by default, on with QT_LOGGING_RULES="vyre.app.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcApp)
