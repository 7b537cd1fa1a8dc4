/*
 * Passes the URL straight to Qt's desktop services, keeping no state.
 */
#include "platform/qt/DesktopUrlOpener.h"

#include <QDesktopServices>

void DesktopUrlOpener::openUrl(const QUrl &url)
{
    QDesktopServices::openUrl(url);
}
