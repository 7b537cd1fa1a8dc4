#include "platform/StartupWarmup.h"

#include <QDBusConnection>

#include <fontconfig/fontconfig.h>

#include <thread>

struct StartupWarmup::Threads
{
    std::thread fonts;
    std::thread bus;
};

StartupWarmup::StartupWarmup() : m_threads(std::make_unique<Threads>())
{
    // Parsing the configuration files and reading the font cache is most of
    // the first font use. Loading it here makes it the configuration every
    // later use (Qt's font database among them) finds.
    m_threads->fonts = std::thread([] { FcInit(); });
}

StartupWarmup::~StartupWarmup()
{
    waitForFonts();
    if (m_threads->bus.joinable())
        m_threads->bus.join();
}

void StartupWarmup::connectSessionBus()
{
    if (m_threads->bus.joinable())
        return;
    // The connection is made on Qt's D-Bus thread while the caller waits;
    // here the waiting is this thread's. A missing bus leaves the connection
    // disconnected, which every user already handles.
    m_threads->bus = std::thread([] { QDBusConnection::sessionBus(); });
}

void StartupWarmup::waitForFonts()
{
    if (m_threads->fonts.joinable())
        m_threads->fonts.join();
}
