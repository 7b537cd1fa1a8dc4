/*
 * Hands the URL to the handler the desktop has registered for it.
 */
#include "app/DesktopUrlOpener.h"

#include <QDesktopServices>

void DesktopUrlOpener::openUrl(const QUrl &url)
{
    QDesktopServices::openUrl(url);
}
