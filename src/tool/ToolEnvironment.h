#pragma once

#include <QMap>
#include <QString>

/// Extra environment for one tool run: variable name to value. Each entry
/// replaces an inherited variable of the same name; nothing is removed.
using ToolEnvironment = QMap<QString, QString>;
