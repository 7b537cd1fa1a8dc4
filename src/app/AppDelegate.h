#pragma once

#include "pairing/PairingService.h"
#include "runner/RunnerAgent.h"
#include "updates/UpdateChecker.h"

#include <QObject>
#include <QStringList>

class FolderChooser;
class LoginItemsService;
class SettingsStore;
class UrlOpener;

/// The platform services the application's models use, passed in so tests
/// can give their own.
struct AppServices
{
    SettingsStore &settings;
    LoginItemsService &loginItems;
    FolderChooser &folderChooser;
    UrlOpener &urlOpener;
    ToolPaths tools = ToolPaths::forApplication();
    QString homeDir = QDir::homePath();
    UpdateChecker::Options updateOptions = {};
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
