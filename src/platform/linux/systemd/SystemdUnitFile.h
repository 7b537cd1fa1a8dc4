#pragma once

#include "platform/LoginItemsService.h"

#include <QString>

#include <optional>

/// The unit files of the login items, apart from the manager that runs them:
/// the unit named for an agent, and the file written into the user's unit
/// folder from the definition shipped in the resources folder. Plain file
/// work, no D-Bus.
namespace systemdUnitFile {

/// The unit for an agent name "NAME.plist": "NAME.service", or empty when
/// the name is not of that form or NAME holds characters other than letters,
/// digits, '.', '_' and '-'.
QString unitNameForAgent(const QString &agentName);

/// `path` quoted as the executable of an ExecStart= line: absolute and
/// normalised, and free of the characters systemd refuses in an executable
/// name (control characters, quotes, backslashes). Nothing otherwise.
std::optional<QString> quotedExecutable(const QString &path);

/// Where the definition of `unit` ships: "UNIT.in" in `resourcesDir`.
QString definitionPath(const QString &resourcesDir, const QString &unit);

/// Writes the unit file `unit` into `unitDir` (made when missing) from its
/// definition `unit + ".in"` in `resourcesDir`, with `program` as the value
/// of its ExecStart= line. A symbolic link in the unit's place is replaced,
/// never written through; the file is replaced whole or not at all.
/// Success, else a failure with the line that says why. Blocking: call it on
/// a background thread.
WriteResult write(const QString &resourcesDir, const QString &unitDir, const QString &unit,
                  const AgentProgram &program);

} // namespace systemdUnitFile
