#pragma once

#include "pairing/PairingService.h"
#include "runner/RunnerAgent.h"
#include "updates/UpdateChecker.h"

#include <QObject>
#include <QStringList>

#include <utility>

class FolderChooser;
class LoginItemsService;
class SettingsStore;
class UrlOpener;

/// The platform services and places the application's models use, all given
/// by the caller (the program its real ones, a test its own): nothing here
/// falls back on the process's own tool paths or home folder.
struct AppServices
{
    AppServices(SettingsStore &settings, LoginItemsService &loginItems,
                FolderChooser &folderChooser, UrlOpener &urlOpener, ToolPaths tools,
                QString homeDir, UpdateChecker::Options updateOptions)
        : settings(settings), loginItems(loginItems), folderChooser(folderChooser),
          urlOpener(urlOpener), tools(std::move(tools)), homeDir(std::move(homeDir)),
          updateOptions(std::move(updateOptions))
    {
    }

    SettingsStore &settings;
    LoginItemsService &loginItems;
    FolderChooser &folderChooser;
    UrlOpener &urlOpener;
    ToolPaths tools;
    QString homeDir;
    UpdateChecker::Options updateOptions;
};

/// Owns the three models for the life of the process, runs the launch
/// sequence and hands every opened link to the pairing model.
class AppDelegate : public QObject
{
    Q_OBJECT

public:
    /// Creates the pairing, runner and update models, in that order. Starts nothing.
    explicit AppDelegate(const AppServices &services, QObject *parent = nullptr);

    PairingService &pairing() { return m_pairing; }
    RunnerAgent &runner() { return m_runner; }
    UpdateChecker &updates() { return m_updates; }

    /// The launch sequence (binding::runLaunchSequence): pairing-status probe,
    /// runner refresh, update check, in this order, none waiting for the work
    /// of another; the probe's tool run starts after the other two have
    /// started theirs.
    void applicationDidFinishLaunching();

    /// Hands each link, in order, to the pairing model's link handler.
    void openURLs(const QStringList &links);

private:
    PairingService m_pairing;
    RunnerAgent m_runner;
    UpdateChecker m_updates;
};
