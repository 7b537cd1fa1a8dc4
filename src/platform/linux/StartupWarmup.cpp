#include "platform/StartupWarmup.h"

#include <QDBusConnection>

#include <fontconfig/fontconfig.h>

StartupWarmup::StartupWarmup()
{
    // Parsing the configuration files and reading the font cache is most of
    // the first font use. Loading it here makes it the configuration every
    // later use (Qt's font database among them) finds.
    m_fonts = std::thread([] { FcInit(); });
}

StartupWarmup::~StartupWarmup()
{
    waitForFonts();
    if (m_bus.joinable())
        m_bus.join();
}

void StartupWarmup::connectSessionBus()
{
    if (m_bus.joinable())
        return;
    // The connection is made on Qt's D-Bus thread while the caller waits;
    // here the waiting is this thread's. A missing bus leaves the connection
    // disconnected, which every user already handles.
    m_bus = std::thread([] { QDBusConnection::sessionBus(); });
}

void StartupWarmup::waitForFonts()
{
    if (m_fonts.joinable())
        m_fonts.join();
}
