/*
 * Prints the report to stdout section by section, from the build to the settings and runtime
 * folders. runDiagnose() first starts a detached thread that ends the process at the overall
 * limit, then creates the application object, tries the session bus, and hands the sections that
 * need the bus a pointer to the connection, or null without one. The sections ask the platform
 * helpers and print through heading() and line(), which flush at once, so a report cut short still
 * shows what came before. A section that cannot learn a fact prints that and lets the next one
 * run.
 */
#include "app/Diagnose.h"

#include "app/CommandLine.h"
#include "platform/Diagnostics.h"
#include "platform/linux/systemd/SystemdLoginItems.h"
#include "platform/linux/systemd/SystemdUnitFile.h"
#include "platform/qt/QSettingsStore.h"
#include "runner/RunnerAgent.h"
#include "tool/MokuMcp.h"
#include "tool/ToolPaths.h"

#include <QCoreApplication>
#include <QDBusConnection>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The limit handed to a single bus call, X probe or command. Several of them can run out one after
// another, which is why the whole report has a limit of its own.
constexpr auto kCallTimeout = 2s;
/// However the system answers (or does not), the report ends by then.
constexpr auto kWholeReportLimit = 20s;

void heading(const char *title)
{
    std::printf("%s\n", title);
    std::fflush(stdout);
}

// An empty value prints as "-", so the key still shows that the fact was looked up. The byte array
// from toLocal8Bit() is a temporary that lives until printf() has returned, so its constData()
// must not be kept beyond that call.
void line(const char *key, const QString &value)
{
    std::printf("  %s: %s\n", key, value.isEmpty() ? "-" : value.toLocal8Bit().constData());
    std::fflush(stdout);
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

QString orNone(const QString &value)
{
    return value.isEmpty() ? QStringLiteral("none") : value;
}

// Gives "yes" or "no", with the note in brackets when there is one: a usable path with the note
// "new" reads "yes (new)".
QString usableText(const diagnostics::PathState &state)
{
    return yesNo(state.usable) +
           (state.note.isEmpty() ? QString() : QStringLiteral(" (") + state.note + u')');
}

void sessionLines()
{
    heading("session");
    const diagnostics::Session session = diagnostics::session();
    line("XDG_SESSION_TYPE", session.type);
    line("XDG_CURRENT_DESKTOP", session.desktop);
    line("WAYLAND_DISPLAY set", yesNo(session.waylandDisplaySet));
    line("DISPLAY set", yesNo(session.xDisplaySet));
}

// A bus name's owner, with the program behind it when that is known.
QString ownerText(const QString &owner, const QString &program)
{
    return program.isEmpty() ? owner : owner + QStringLiteral(" (") + program + u')';
}

// `connection`: none when no session bus was reached.
void busServices(const QDBusConnection *connection)
{
    heading("tray watcher");
    // Without a bus this section prints one line and goes on, so that the notification heading
    // below still appears; there, an early return is enough because it is the last section of the
    // function.
    if (!connection) {
        line("watcher", QStringLiteral("unknown (no session bus)"));
    } else {
        const diagnostics::TrayWatcher watcher =
            diagnostics::probeTrayWatcher(*connection, kCallTimeout);
        line("watcher owner", watcher.owner.isEmpty()
                                  ? QStringLiteral("none")
                                  : ownerText(watcher.owner, watcher.ownerProgram));
        if (!watcher.owner.isEmpty()) {
            // hostRegistered and items are optional: an empty one prints "unknown", which keeps a
            // missing reading apart from a real "no" or 0. Both lines are left out when nobody
            // owns the watcher's name.
            line("host registered", watcher.hostRegistered ? yesNo(*watcher.hostRegistered)
                                                           : QStringLiteral("unknown"));
            line("items",
                 watcher.items ? QString::number(*watcher.items) : QStringLiteral("unknown"));
        }
        line("hosts", orNone(watcher.hosts.join(QStringLiteral(", "))));
        if (!watcher.error.isEmpty())
            line("error", watcher.error);
    }

    heading("notification server");
    if (!connection) {
        line("server", QStringLiteral("unknown (no session bus)"));
        return;
    }
    const diagnostics::NotificationServer server =
        diagnostics::probeNotificationServer(*connection, kCallTimeout);
    // A server that is not running may still be activatable, meaning the bus can start it when it
    // is called; that case reads "none (started on demand)". The details below are printed only
    // for a server that has an owner.
    line("server owner",
         server.owner.isEmpty()
             ? QStringLiteral("none") +
                   (server.activatable ? QStringLiteral(" (started on demand)") : QString())
             : ownerText(server.owner, server.ownerProgram));
    if (!server.owner.isEmpty()) {
        line("server information", server.information.join(QStringLiteral(", ")));
        line("capabilities", server.capabilities ? server.capabilities->join(QStringLiteral(", "))
                                                 : QStringLiteral("unknown"));
    }
    if (!server.error.isEmpty())
        line("error", server.error);
}

void xembedTray()
{
    heading("xembed tray");
    const diagnostics::XEmbedTray tray = diagnostics::probeXEmbedTray(kCallTimeout);
    if (!tray.displaySet) {
        line("x display", QStringLiteral("not set"));
        return;
    }
    // An unreachable display prints its error in place of "reachable" and ends the section. An
    // error met after the display was reached gets its own line at the end.
    line("x display", tray.reachable ? QStringLiteral("reachable") : tray.error);
    if (!tray.reachable)
        return;
    line("selection", tray.selection);
    // Window id 0 means that no window owns the selection. Other ids are printed in hexadecimal,
    // as X tools show them: 4194305 becomes 0x400001.
    line("selection owner",
         tray.owner == 0
             ? QStringLiteral("none")
             : QStringLiteral("0x%1").arg(tray.owner, 0, 16) +
                   (tray.ownerClass.isEmpty() ? QString()
                                              : QStringLiteral(" (") + tray.ownerClass + u')'));
    if (!tray.error.isEmpty())
        line("error", tray.error);
}

void linkHandler()
{
    heading("links");
    const diagnostics::Command query =
        diagnostics::runCommand(QStringLiteral("xdg-mime"),
                                {QStringLiteral("query"), QStringLiteral("default"),
                                 QStringLiteral("x-scheme-handler/vyre")},
                                kCallTimeout);
    // The tests go from the earliest failure to the latest: not run, no answer in time, a non-zero
    // exit. Only after exit status 0 is the output taken as the handler, and empty output then
    // means "none". Exit status 3 with the output "oops" reads "unknown (xdg-mime exit 3: oops)".
    if (!query.ran)
        line("vyre handler", QStringLiteral("unknown (") + query.error + u')');
    else if (query.timedOut)
        line("vyre handler", QStringLiteral("unknown (xdg-mime gave no answer in time)"));
    else if (query.exitStatus != 0)
        line("vyre handler",
             QStringLiteral("unknown (xdg-mime exit %1%2)")
                 .arg(query.exitStatus)
                 .arg(query.output.isEmpty() ? QString() : QStringLiteral(": ") + query.output));
    else
        line("vyre handler", query.output.isEmpty() ? QStringLiteral("none") : query.output);
}

void tool(const ToolPaths &tools)
{
    heading("helper tool");
    const std::optional<QString> found = locateMokuMcp(tools);
    // When the tool is not found, the description of that error takes the place of the path, and
    // the check below is skipped for want of a path.
    line("found", found ? *found : mokuMcpNotFound(tools).description);
    if (!found)
        return;
    // A returned error is the reason against running the tool; an empty optional prints "yes".
    const std::optional<ToolError> unsafe = mokuMcpUnsafe(*found);
    line("would run",
         unsafe ? QStringLiteral("no: ") + unsafe->description : QStringLiteral("yes"));
}

void watchAgent(const ToolPaths &tools, const QDBusConnection *connection)
{
    heading("watch agent");
    // The unit's name needs no bus, so it is printed before the connection is tested.
    line("unit", systemdUnitFile::unitNameForAgent(kRunnerAgentPlist));
    if (!connection) {
        line("status", QStringLiteral("unknown (no session bus)"));
        return;
    }
    SystemdLoginItems::Options options;
    options.bus = *connection;
    options.resourcesDir = tools.resourcesDir;
    options.statusTimeout = kCallTimeout;
    SystemdLoginItems loginItems(options);
    // The unit file state is read once and passed on to statusOf(), so both lines below rest on
    // the same reading.
    const SystemdLoginItems::UnitFileState read = loginItems.unitFileState(kRunnerAgentPlist);
    line("unit file state", read.state     ? *read.state
                            : read.missing ? QStringLiteral("no such unit")
                                           : QStringLiteral("unknown (") + read.error + u')');
    line("status", runnerStatusText(loginItems.statusOf(read)));
}

void files()
{
    heading("files");
    const diagnostics::PathState settings =
        diagnostics::fileState(QSettingsStore::defaultFilePath());
    line("settings file", settings.path);
    line("settings usable", usableText(settings));
    const diagnostics::PathState runtime = diagnostics::runtimeFolderState();
    line("runtime folder", runtime.path);
    line("runtime folder usable", usableText(runtime));
}

} // namespace

int runDiagnose(int argc, char **argv)
{
    // A bus or a server that takes a connection and never answers cannot
    // keep the report from ending.
    const std::string note = "vyre-runner: --diagnose stopped: no answer within " +
                             std::to_string(kWholeReportLimit.count()) + " s\n";
    // The note is built beforehand and captured by copy, because a detached thread must not refer
    // to this function's locals.
    std::thread([note] {
        std::this_thread::sleep_for(kWholeReportLimit);
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, note.data(), note.size());
        // _exit() flushes no stdio buffers, so stdout is flushed by hand. The status is 0, as for
        // a report that ran to its end; the note on stderr is what marks one cut short.
        std::fflush(stdout);
        ::_exit(0);
    }).detach();

    // Core only: no display is needed, none is opened.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("VYRERunner"));

    heading("build");
    line("version", versionText());
    line("Qt compiled", QStringLiteral(QT_VERSION_STR));
    line("Qt running", QString::fromLatin1(qVersion()));

    sessionLines();

    heading("session bus");
    const diagnostics::SessionBus bus =
        diagnostics::connectSessionBus(QStringLiteral("vyre-diagnose"), kCallTimeout);
    line("address", orNone(bus.address));
    line("connected",
         bus.connected ? QStringLiteral("yes") : QStringLiteral("no (") + bus.error + u')');
    // Named only once connected: a connection still being made (to a bus
    // that does not answer) holds every other connection's look-up.
    std::optional<QDBusConnection> connection;
    // Looks the connection up by name, so this string must equal the one given to
    // connectSessionBus() above.
    if (bus.connected)
        connection.emplace(QStringLiteral("vyre-diagnose"));
    // Points into the optional above, which outlives every section that receives the pointer. Null
    // stands for "no session bus".
    const QDBusConnection *const reached = connection ? &*connection : nullptr;

    busServices(reached);
    xembedTray();
    linkHandler();
    const ToolPaths tools = ToolPaths::forApplication();
    tool(tools);
    watchAgent(tools, reached);
    files();
    return 0;
}
