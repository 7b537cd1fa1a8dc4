/*
 * Passes launch and link events on to models built from one set of services; pairing and runner
 * are given the same settings store and tool paths.
 */
#include "app/AppDelegate.h"

#include "app/ModelBinding.h"

AppDelegate::AppDelegate(const AppServices &services, QObject *parent)
    : QObject(parent), m_pairing(services.settings, services.tools),
      m_runner(services.settings, services.loginItems, services.folderChooser, services.tools,
               services.homeDir),
      m_updates(services.urlOpener, services.updateOptions)
{
}

void AppDelegate::applicationDidFinishLaunching()
{
    binding::runLaunchSequence(m_pairing, m_runner, m_updates);
}

void AppDelegate::openURLs(const QStringList &links)
{
    for (const QString &link : links)
        m_pairing.handleLink(link);
}
