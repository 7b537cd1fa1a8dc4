// The application: the tray app, or `--status` for a headless report. Users
// start bin/vyre-runner (start_main.cpp), which hands links over itself when
// an instance runs and it was given only links, and runs this program in its
// place for anything else, with the same arguments.

#include "app/AppDelegate.h"
#include "app/BusyWaiter.h"
#include "app/CommandLine.h"
#include "app/Diagnose.h"
#include "app/InstanceClaim.h"
#include "app/LaunchSequence.h"
#include "app/LinkNotifications.h"
#include "app/MenuBarIcon.h"
#include "app/ModelBinding.h"
#include "app/PanelWindow.h"
#include "app/TrayController.h"
#include "app/bench/BenchHooks.h"
#include "core/TerminalText.h"
#include "instance/LinkQueue.h"
#include "instance/SingleInstance.h"
#include "panel/AfterFirstPaint.h"
#include "panel/PanelContent.h"
#include "panel/PanelIcons.h"
#include "panel/PanelText.h"
#include "panel/RunnerMenuView.h"
#include "platform/ChildProcess.h"
#include "platform/ProcessSetup.h"
#include "platform/Resources.h"
#include "platform/SignalNotifier.h"
#include "platform/StartupWarmup.h"
#include "platform/linux/FreedesktopNotifier.h"
#include "platform/linux/XdgAutostart.h"
#include "platform/linux/systemd/SystemdLoginItems.h"
#include "platform/linux/tray/LinuxTrayIcon.h"
#include "platform/qt/DesktopUrlOpener.h"
#include "platform/qt/DialogFolderChooser.h"
#include "platform/qt/QSettingsStore.h"
#include "runner/RunnerAgent.h"
#include "tool/MokuMcp.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <unistd.h>

namespace {

// How the application ends, whatever ends it: the tool runs still going and
// everything they started end first (SIGTERM, then SIGKILL after a short
// grace), then the process ends at once with `status`. Nothing runs at
// termination, so a helper tool that never exits cannot hold up quitting.
[[noreturn]] void endProcess(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    endChildProcesses(kChildEndGrace);
    ::_exit(status);
}

// Signals taken in the event loop: SIGTERM (the session ending, `kill`,
// `timeout`), SIGINT (Ctrl-C) and SIGHUP (the terminal closing) end the app
// as Quit does, with 128 + the signal's number, as shells report a process
// that a signal ended. Each is left alone when the app was started with it
// ignored (`nohup` ignores SIGHUP). SIGCHLD reaps what runs left behind.
void takeSignals(QObject &owner)
{
    auto *endings =
        new SignalNotifier({SIGTERM, SIGINT, SIGHUP}, SignalNotifier::IfIgnored::Leave, &owner);
    QObject::connect(endings, &SignalNotifier::received, &owner,
                     [](int number, qint64) { QCoreApplication::exit(128 + number); });
    auto *childEnded = new SignalNotifier({SIGCHLD}, SignalNotifier::IfIgnored::Catch, &owner);
    QObject::connect(childEnded, &SignalNotifier::received, &owner,
                     [](int, qint64) { reapOrphans(); });
}

int runStatus(QApplication &app, const CommandLine &cl, const AppServices &services)
{
    Q_UNUSED(app);
    AppDelegate delegate(services);
    BusyWaiter waiter;
    binding::watchJobs(waiter, delegate.pairing(), delegate.runner(), delegate.updates());
    const bool brandIcon = brandIconAvailable(applicationResourcesDir());
    QObject::connect(&waiter, &BusyWaiter::finished, &waiter, [&](bool timedOut) {
        const PanelContent content = buildPanelContent(binding::snapshotPanelState(
            delegate.pairing(), delegate.runner(), delegate.updates(), brandIcon));
        // Line by line, in slices: the texts are written whole without a
        // second copy of them being made first, however large they are.
        QTextStream out(stdout);
        QStringList lines = panelContentLines(content);
        // Tool output in the report cannot drive the terminal it is read on;
        // into a file or a pipe it goes byte for byte.
        if (processSetup::standardOutputIsTerminal()) {
            for (QString &line : lines)
                line = withoutTerminalControls(line);
        }
        for (const QString &line : lines) {
            constexpr qsizetype slice = 64 * 1024;
            for (qsizetype at = 0; at < line.size();) {
                qsizetype n = std::min(slice, line.size() - at);
                if (at + n < line.size() && line.at(at + n - 1).isHighSurrogate())
                    --n; // keep a surrogate pair in one slice
                out << QStringView(line).sliced(at, n);
                at += n;
            }
            out << '\n';
        }
        out.flush();
        // Tool runs still going were started by this report: they end with it.
        endProcess(timedOut ? 2 : 0);
    });
    delegate.applicationDidFinishLaunching();
    delegate.openURLs(cl.links);
    waiter.start(std::chrono::seconds(cl.timeoutSeconds));
    return QApplication::exec();
}

// The notification's sender: the app's name and its brand image (the icon
// theme's "vyre-runner" where the resources have none).
FreedesktopNotifier::Options notifierOptions()
{
    FreedesktopNotifier::Options options;
    options.appName = QGuiApplication::applicationDisplayName();
    const QString brand = QDir(applicationResourcesDir()).filePath(kBrandIconFile);
    options.appIcon = QFileInfo::exists(brand) ? brand : QStringLiteral("vyre-runner");
    options.desktopEntry = QStringLiteral("vyre-runner");
    options.activationLabel = QStringLiteral("Open panel");
    return options;
}

int runTray(QApplication &app, const CommandLine &cl, const AppServices &services,
            StartupWarmup &warmup, SingleInstance &instance, LaunchSequence &launch)
{
    // Needed first by the tray icon: connected while the panel is built.
    warmup.connectSessionBus();

    app.setQuitOnLastWindowClosed(false);

    AppDelegate delegate(services);
    auto quit = [] { QCoreApplication::exit(0); };
    binding::ModelPanelActions actions(delegate.pairing(), delegate.runner(), delegate.updates(),
                                       quit);
    // The icon comes first: the panel's content is laid out once the tray
    // host has it (or at the first opening, should that come sooner).
    PanelWindow window([&] {
        warmup.waitForFonts();
        auto *view = new RunnerMenuView(actions);
        const bool brandIcon = brandIconAvailable(applicationResourcesDir());
        binding::bindPanel(*view, delegate.pairing(), delegate.runner(), delegate.updates(),
                           [brandIcon] { return brandIcon; });
        return view;
    });
    // The entry starts the program users start (the one next to this
    // application), so a build tree and an installed app each start themselves.
    XdgAutostart autostart(XdgAutostart::defaultDirectory(), applicationLauncher());
    TrayController tray(window, autostart, quit, std::make_unique<LinuxTrayIcon>());
    // Links opened while the panel is closed are answered with a notification.
    FreedesktopNotifier notifier(QDBusConnection::sessionBus(), notifierOptions());
    notifier.setActivationHandler([&tray] { tray.openPanel(); });
    LinkNotifications linkNotifications(delegate.pairing(), notifier,
                                        [&window] { return window.isVisible(); });
    // Links reach the models in order, a slice of them per turn of the event loop.
    LinkQueue links([&](const QString &link) {
        delegate.openURLs({link});
        linkNotifications.linkHandled(link);
    });

    QObject::connect(&instance, &SingleInstance::linksReceived, &delegate,
                     [&](const QStringList &received) {
                         if (received.isEmpty())
                             tray.openPanel(); // started again without a link
                         else
                             links.append(received);
                     });

    // Launching has finished once the user has been given the icon or the
    // panel (LaunchSequence decides when): then the launch steps and this
    // start's own links, before those of later starts.
    launch.applicationStarted(
        [&] {
            window.buildView(); // ready for the first click
            // Only the window list and task switcher show it: not worth
            // decoding and scaling the brand image before the panel is on screen.
            app.setWindowIcon(makeMenuBarIcon(applicationResourcesDir()));
            delegate.applicationDidFinishLaunching();
            links.append(cl.links);
        },
        [&window](std::function<void()> painted) {
            runAfterFirstPaint(window, std::move(painted)); // the panel, opened as the window
        });
    QObject::connect(tray.trayIcon(), &TrayIcon::iconRequested, &launch,
                     &LaunchSequence::iconRequested);
    tray.start();
    // TrayController has taken the answer first: without a host the window
    // is open by the time the launch watches for its first paint.
    if (tray.trayIcon()->isPending()) {
        // The registration's outcome answers (the launch takes the first).
        QObject::connect(tray.trayIcon(), &TrayIcon::hostChanged, &launch,
                         [&launch, &tray] { launch.hostAnswered(tray.hasTray()); });
    } else {
        launch.hostAnswered(tray.hasTray());
    }
    // The benchmarks' aids, off by default. Installed after the launch's
    // watch for the window's first paint (set when the host answered at the
    // start), so their watches see that paint first (the last event filter
    // installed runs first): the first-paint report is not held back by the
    // launch steps, and the stall report starts after them.
    bench::installIfAsked(
        window, [&tray] { tray.openPanel(); }, [&actions] { actions.refresh(); });
    return QApplication::exec();
}

} // namespace

int main(int argc, char **argv)
{
    processSetup::ignoreBrokenPipes();
    processSetup::raiseDescriptorLimit();
    // What a tool run leaves behind comes to this process, to be ended.
    processSetup::adoptOrphans();
    const CommandLine early = parseCommandLine(argc, argv);
    hideLinks(early, argc, argv);
    if (!early.error.isEmpty()) {
        QTextStream(stderr) << "vyre-runner: " << early.error << '\n' << commandLineUsage();
        return 64;
    }
    if (early.help) {
        QTextStream(stdout) << commandLineUsage();
        return 0;
    }
    if (early.version) {
        QTextStream(stdout) << versionText() << '\n';
        return 0;
    }
    if (early.diagnose)
        endProcess(runDiagnose(argc, argv));
    // The headless report never needs a display.
    if (early.status)
        qputenv("QT_QPA_PLATFORM", "offscreen");

    // Decided before anything of the user interface is loaded or connected:
    // a start that only hands its links over ends here.
    std::optional<SingleInstance> instance;
    std::optional<LaunchSequence> launch;
    if (!early.status) {
        instance.emplace();
        launch.emplace();
        launch->claimed([&instance] { instance->holdLinks(); },
                        [&instance] { instance->releaseLinks(); });
        if (const std::optional<int> ended = claimInstance(*instance, early))
            endProcess(*ended);
    }

    // Fonts get ready while the rest of the start runs.
    std::optional<StartupWarmup> warmup;
    if (!early.status)
        warmup.emplace();
    QApplication app(argc, argv);
    takeSignals(app);
    if (instance)
        instance->serve(); // later starts are answered from here on
    QCoreApplication::setApplicationName(QStringLiteral("VYRERunner"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("VYRE Desktop Runner"));
    QGuiApplication::setDesktopFileName(QStringLiteral("vyre-runner"));

    QSettingsStore settings(QSettingsStore::defaultFilePath());
    const ToolPaths tools = ToolPaths::forApplication();
    SystemdLoginItems::Options loginOptions;
    loginOptions.resourcesDir = tools.resourcesDir;
    loginOptions.locateProgram = [tools] { return watchAgentProgram(tools); };
    SystemdLoginItems loginItems(loginOptions);
    DialogFolderChooser folderChooser;
    DesktopUrlOpener urlOpener;
    const AppServices services(settings, loginItems, folderChooser, urlOpener, tools,
                               QDir::homePath(), UpdateChecker::Options{});

    const int status = early.status ? runStatus(app, early, services)
                                    : runTray(app, early, services, *warmup, *instance, *launch);
    endProcess(status);
}
