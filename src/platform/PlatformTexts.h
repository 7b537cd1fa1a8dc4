#pragma once

#include <QString>

// The few texts that name things only one platform has, in one place. Linux
// names the folder and the computer; a macOS build keeps the original
// wording ("app bundle", "this Mac", Universal Clipboard; docs/porting.md).

/// How the resources folder `resourcesDir` is named where the helper tool is
/// looked for: the folder itself.
QString resourcesFolderText(const QString &resourcesDir);

/// Where the pairing hint tells the user to open the vyre:// link, the words
/// between "open that vyre:// link " and the sentence's full stop.
QString pairingLinkPlaceText();
