/*
 * Builds the pairing, runner and update models from the caller's services, then passes launch and
 * link events on to them.
 */
#include "app/AppDelegate.h"

#include "app/ModelBinding.h"

namespace {

// The update options given, with checks off where the settings say so.
UpdateChecker::Options updateOptions(const AppServices &services)
{
    UpdateChecker::Options options = services.updateOptions;
    // Settings can only turn checks off: options that arrive disabled stay disabled, and the
    // settings are not consulted.
    options.enabled = options.enabled && UpdateChecker::checksAllowed(services.settings);
    return options;
}

} // namespace

// Construction follows the member order in the class, not the order of this list.
AppDelegate::AppDelegate(const AppServices &services, QObject *parent)
    : QObject(parent), m_pairing(services.settings, services.tools),
      m_runner(services.settings, services.loginItems, services.folderChooser, services.tools,
               services.homeDir),
      m_updates(services.urlOpener, updateOptions(services))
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
