/*
 * Linux wording: the cleaned folder path and a fixed phrase.
 */
#include "platform/PlatformTexts.h"

#include <QDir>

QString resourcesFolderText(const QString &resourcesDir)
{
    return QDir::cleanPath(resourcesDir);
}

QString pairingLinkPlaceText()
{
    return QStringLiteral("on this computer");
}
