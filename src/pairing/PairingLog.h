#pragma once

#include <QLoggingCategory>

/// Pairing: links accepted or rejected, activation and registrations. Debug lines are off unless
/// QT_LOGGING_RULES turns them on ("vyre.pairing.debug=true").
Q_DECLARE_LOGGING_CATEGORY(lcPairing)
