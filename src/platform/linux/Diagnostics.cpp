/*
 * Gathers facts about the desktop session for a report: the session bus, the tray, the
 * notification server, external commands and the paths the application writes to. The function for
 * each topic fills a plain result struct and puts failures into its text fields, so one missing
 * service does not stop the rest. The bus probes need a connection that is already open, and send
 * their messages through call(), which bounds each wait. Work that offers no timeout of its own,
 * connecting to the bus and talking to the X server, goes through within() on a separate thread
 * instead.
 */
#include "platform/Diagnostics.h"

#include "platform/ChildProcess.h"
#include "platform/PrivateFolders.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <xcb/xcb.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

namespace diagnostics {

namespace {

// kBusService, kWatcher and kNotifications each serve both as a bus name and as the interface of
// the same spelling. kHostPrefix is only the start of a name, so it is compared with startsWith().
const QString kBusService = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");
const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kHostPrefix = QStringLiteral("org.kde.StatusNotifierHost-");
const QString kNotifications = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");

// Keeps the timeout at 1 ms or more, because QtDBus reads -1 as its own much longer default: 0 or
// -5 becomes 1, while 500 stays 500.
int ms(std::chrono::milliseconds timeout)
{
    return int(std::max<qint64>(1, timeout.count()));
}

/// One call that never asks the bus to start a service and waits at most
/// `timeout`.
QDBusMessage call(const QDBusConnection &bus, const QString &service, const QString &path,
                  const QString &interface, const QString &method, const QVariantList &arguments,
                  std::chrono::milliseconds timeout)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    // Without this, a message to an absent service could make the bus launch it, and the probe
    // would change the very state it reports.
    message.setAutoStartService(false);
    return bus.call(message, QDBus::Block, ms(timeout));
}

// The message text is optional in a D-Bus error while the name is not, so the name stands in when
// the text is empty.
QString callError(const QDBusMessage &reply)
{
    return reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
}

/// A probe reports the first call that failed.
void noteFirst(QString *error, const QString &text)
{
    // An empty string means that nothing has failed yet, so the order of the calls in a probe
    // decides which failure is shown.
    if (error->isEmpty())
        *error = text;
}

/// The unique name owning `name`; empty when none does.
QString ownerOf(const QDBusConnection &bus, const QString &name, std::chrono::milliseconds timeout,
                QString *error)
{
    const QDBusMessage reply = call(bus, kBusService, kBusPath, kBusService,
                                    QStringLiteral("GetNameOwner"), {name}, timeout);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        return reply.arguments().constFirst().toString();
    // Having no owner is an ordinary answer and leaves `error` alone. Other errors, a timeout
    // among them, are noted, so an empty result with an empty `error` means the name is free.
    if (reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
        noteFirst(error, callError(reply));
    return {};
}

// Serves ListNames and ListActivatableNames, which both take no arguments and answer with one
// array of strings. A failed call also gives an empty list; the difference shows only in `error`.
QStringList names(const QDBusConnection &bus, const QString &method,
                  std::chrono::milliseconds timeout, QString *error)
{
    const QDBusMessage reply = call(bus, kBusService, kBusPath, kBusService, method, {}, timeout);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        noteFirst(error, callError(reply));
        return {};
    }
    return reply.arguments().constFirst().toStringList();
}

/// The program behind the bus name `owner` ("gnome-shell, pid 1234"), as
/// the bus knows its process; empty when it cannot tell (another machine's
/// connection, a process already gone).
QString programOf(const QDBusConnection &bus, const QString &owner,
                  std::chrono::milliseconds timeout)
{
    const QDBusMessage reply = call(bus, kBusService, kBusPath, kBusService,
                                    QStringLiteral("GetConnectionUnixProcessID"), {owner}, timeout);
    // Not noted as an error: the program's name is an extra, and the probe's other results stand
    // without it.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    const uint pid = reply.arguments().constFirst().toUInt();
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    // The process may end between the bus's answer and this read. The file then cannot be opened
    // and the result falls back to the number alone, such as "pid 1234". trimmed() drops the
    // newline the kernel puts after the name.
    const QString name = comm.open(QIODevice::ReadOnly)
                             ? QString::fromLocal8Bit(comm.readAll()).trimmed()
                             : QString();
    return (name.isEmpty() ? QStringLiteral("pid %1") : name + QStringLiteral(", pid %1")).arg(pid);
}

/// A property of the watcher, read from its owner's unique name.
std::optional<QVariant> watcherProperty(const QDBusConnection &bus, const QString &owner,
                                        const QString &property, std::chrono::milliseconds timeout,
                                        QString *error)
{
    // Addressing the unique name keeps the reads on the process that ownerOf() found. Should it
    // leave the bus meanwhile, the call fails rather than reaching a successor.
    const QDBusMessage reply =
        call(bus, owner, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
             QStringLiteral("Get"), {kWatcher, property}, timeout);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        noteFirst(error, property + QStringLiteral(": ") + callError(reply));
        return std::nullopt;
    }
    // Properties.Get wraps its answer in a D-Bus variant, so the value has to be unwrapped before
    // toBool() or toStringList() can use it.
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

/// What `work` gives, or nothing when it has not given it within `timeout`.
/// It runs on a thread of its own, which is left behind when it overruns:
/// the report ends the process soon after, and nothing waits for it.
template <typename Work>
auto within(std::chrono::milliseconds timeout, Work work) -> std::optional<decltype(work())>
{
    using Result = decltype(work());
    // Shared with the thread, because a late `work` still sets the value after this function has
    // returned and its future is gone. For the same reason `work` must own what it uses and not
    // refer to the caller's locals.
    auto promise = std::make_shared<std::promise<Result>>();
    std::future<Result> result = promise->get_future();
    std::thread([promise, work = std::move(work)]() mutable {
        promise->set_value(work());
    }).detach();
    // A future that comes from a promise does not block when it is destroyed, so returning here
    // really does abandon the wait; one from std::async would wait for the thread.
    if (result.wait_for(timeout) != std::future_status::ready)
        return std::nullopt;
    return result.get();
}

} // namespace

// Reads the environment only and contacts nothing. For the two displays a variable that is set but
// empty counts as not set.
Session session()
{
    Session out;
    out.type = qEnvironmentVariable("XDG_SESSION_TYPE");
    out.desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    out.waylandDisplaySet = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    out.xDisplaySet = !qEnvironmentVariableIsEmpty("DISPLAY");
    return out;
}

// Opens the connection under `connectionName`, and Qt keeps it under that name after the local
// handle is gone. `address` is filled in even when connecting fails, so the report can show what
// was tried.
SessionBus connectSessionBus(const QString &connectionName, std::chrono::milliseconds timeout)
{
    SessionBus out;
    out.address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (out.address.isEmpty()) {
        // Where libdbus looks when the variable is not set.
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        // With XDG_RUNTIME_DIR=/run/user/1000 this looks for /run/user/1000/bus and, if it exists,
        // gives the address unix:path=/run/user/1000/bus.
        const QString socket = runtime.isEmpty() ? QString() : QDir(runtime).filePath("bus");
        if (!socket.isEmpty() && QFileInfo::exists(socket))
            out.address = QStringLiteral("unix:path=") + socket;
    }
    if (out.address.isEmpty()) {
        out.error =
            QStringLiteral("DBUS_SESSION_BUS_ADDRESS is not set and XDG_RUNTIME_DIR has no bus");
        return out;
    }
    // Connecting waits for the bus's answer to its greeting, however long.
    const std::optional<QString> failure =
        within(timeout, [address = out.address, connectionName]() -> QString {
            const QDBusConnection bus = QDBusConnection::connectToBus(address, connectionName);
            if (bus.isConnected())
                return {};
            return bus.lastError().message().isEmpty() ? QStringLiteral("not reachable")
                                                       : bus.lastError().message();
        });
    // Three outcomes are told apart: no value means the time ran out, an empty text means
    // connected, and any other text is the reason for the failure.
    out.connected = failure && failure->isEmpty();
    if (!failure)
        out.error = QStringLiteral("no answer within %1 ms").arg(timeout.count());
    else if (!out.connected)
        out.error = *failure;
    return out;
}

// The timeout applies to each call, not to the whole probe. With an owner present there are five
// calls, so 500 ms can add up to 2.5 s.
TrayWatcher probeTrayWatcher(const QDBusConnection &bus, std::chrono::milliseconds timeout)
{
    TrayWatcher out;
    QString error;
    for (const QString &name : names(bus, QStringLiteral("ListNames"), timeout, &error)) {
        if (name.startsWith(kHostPrefix))
            out.hosts << name;
    }
    // The bus promises no order for its names; sorting keeps the output the same from run to run.
    out.hosts.sort();
    out.owner = ownerOf(bus, kWatcher, timeout, &error);
    if (!out.owner.isEmpty()) {
        out.ownerProgram = programOf(bus, out.owner, timeout);
        // The field is assigned only when the watcher answered, so a failed read leaves its
        // default in place instead of a made-up "false".
        if (const auto registered = watcherProperty(
                bus, out.owner, QStringLiteral("IsStatusNotifierHostRegistered"), timeout, &error))
            out.hostRegistered = registered->toBool();
        if (const auto items = watcherProperty(
                bus, out.owner, QStringLiteral("RegisteredStatusNotifierItems"), timeout, &error))
            out.items = int(items->toStringList().size());
    }
    out.error = error;
    return out;
}

NotificationServer probeNotificationServer(const QDBusConnection &bus,
                                           std::chrono::milliseconds timeout)
{
    NotificationServer out;
    QString error;
    out.owner = ownerOf(bus, kNotifications, timeout, &error);
    if (out.owner.isEmpty()) {
        // With nobody owning the name, a server may still be one the bus starts on demand. That is
        // looked up without starting it.
        out.activatable = names(bus, QStringLiteral("ListActivatableNames"), timeout, &error)
                              .contains(kNotifications);
        out.error = error;
        return out;
    }
    out.ownerProgram = programOf(bus, out.owner, timeout);
    const QDBusMessage information = call(bus, out.owner, kNotificationsPath, kNotifications,
                                          QStringLiteral("GetServerInformation"), {}, timeout);
    if (information.type() == QDBusMessage::ReplyMessage) {
        // This method answers with several separate strings, hence the loop over the arguments,
        // while GetCapabilities below answers with a single array.
        for (const QVariant &value : information.arguments())
            out.information << value.toString();
    } else {
        noteFirst(&error, QStringLiteral("GetServerInformation: ") + callError(information));
    }
    const QDBusMessage capabilities = call(bus, out.owner, kNotificationsPath, kNotifications,
                                           QStringLiteral("GetCapabilities"), {}, timeout);
    if (capabilities.type() == QDBusMessage::ReplyMessage && !capabilities.arguments().isEmpty())
        out.capabilities = capabilities.arguments().constFirst().toStringList();
    else
        noteFirst(&error, QStringLiteral("GetCapabilities: ") + callError(capabilities));
    out.error = error;
    return out;
}

namespace {

// Runs on the thread that within() starts, so it shares no state and hands its result back by
// value. The connection is declared before the replies and is therefore closed after they are
// freed.
XEmbedTray readXEmbedTray()
{
    XEmbedTray out;
    out.displaySet = !qEnvironmentVariableIsEmpty("DISPLAY");
    if (!out.displaySet)
        return out;
    int screen = 0;
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t *)> connection(
        xcb_connect(nullptr, &screen), xcb_disconnect);
    // xcb_connect() reports failure through an object in an error state, which still has to be
    // released with xcb_disconnect().
    if (!connection || xcb_connection_has_error(connection.get())) {
        out.error = QStringLiteral("cannot connect to the X display");
        return out;
    }
    out.reachable = true;
    xcb_connection_t *c = connection.get();
    // The tray selection is per screen, and xcb_connect() took the number from DISPLAY: ":0.1"
    // gives screen 1 and the name _NET_SYSTEM_TRAY_S1.
    out.selection = QStringLiteral("_NET_SYSTEM_TRAY_S%1").arg(screen);
    const QByteArray name = out.selection.toLatin1();
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, quint16(name.size()), name.constData()),
                              nullptr),
        &std::free);
    if (!atom) {
        out.error = QStringLiteral("the X server did not answer");
        return out;
    }
    const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr),
        &std::free);
    if (!owner) {
        out.error = QStringLiteral("the X server did not answer");
        return out;
    }
    out.owner = owner->owner;
    // No owner means that no such tray is running. That is a valid finding, so `error` stays
    // empty.
    if (out.owner == XCB_NONE)
        return out;
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> wmClass(
        xcb_get_property_reply(
            c, xcb_get_property(c, 0, out.owner, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
            nullptr),
        &std::free);
    if (wmClass && xcb_get_property_value_length(wmClass.get()) > 0) {
        // Instance and class, each ended by a NUL.
        const QByteArray value(static_cast<const char *>(xcb_get_property_value(wmClass.get())),
                               xcb_get_property_value_length(wmClass.get()));
        // The bytes "tray\0Tray\0" split into "tray", "Tray" and an empty tail, which is skipped,
        // giving "tray, Tray".
        QStringList parts = QString::fromLocal8Bit(value).split(QChar(0), Qt::SkipEmptyParts);
        out.ownerClass = parts.join(QStringLiteral(", "));
    }
    return out;
}

} // namespace

XEmbedTray probeXEmbedTray(std::chrono::milliseconds timeout)
{
    // Each xcb request waits for the server's reply, however long.
    if (std::optional<XEmbedTray> tray = within(timeout, readXEmbedTray))
        return *tray;
    XEmbedTray out;
    // Without DISPLAY the reader returns before it contacts any server, so running out of time is
    // taken to mean that it was set.
    out.displaySet = true;
    out.error = QStringLiteral("the X server gave no answer within %1 ms").arg(timeout.count());
    return out;
}

Command runCommand(const QString &program, const QStringList &arguments,
                   std::chrono::milliseconds timeout)
{
    Command out;
    const QString found = QStandardPaths::findExecutable(program);
    if (found.isEmpty()) {
        out.error = program + QStringLiteral(" not found on PATH");
        return out;
    }
    const ChildOutcome outcome = runChildProcess(found, arguments, {}, {}, 64 * 1024, timeout);
    if (outcome.kind == ChildOutcome::Kind::LaunchFailed) {
        out.error = outcome.launchErrorText;
        return out;
    }
    out.ran = true;
    out.timedOut = outcome.deadlineReached;
    // Follows the shell's convention for a process ended by a signal: SIGKILL, number 9, is
    // reported as 137.
    out.exitStatus = outcome.kind == ChildOutcome::Kind::Exited ? outcome.exitStatus
                                                                : 128 + outcome.signalNumber;
    out.output = QString::fromLocal8Bit(outcome.output).trimmed();
    return out;
}

// A note does not by itself mean trouble: a file that is not there yet but can be made is usable
// and has a note too.
PathState fileState(const QString &path)
{
    PathState out;
    out.path = path;
    const QFileInfo file(path);
    if (file.exists()) {
        out.usable = file.isFile() && file.isReadable() && file.isWritable();
        if (!out.usable)
            out.note = file.isFile() ? QStringLiteral("not readable and writable")
                                     : QStringLiteral("not a file");
        return out;
    }
    // Not there yet: it is made on the first save, with the folders it needs.
    QString folder = file.absolutePath();
    // Climbs to the nearest folder that exists. For /home/u/.config/a/b.conf with only
    // /home/u/.config present, it steps from /home/u/.config/a to /home/u/.config and tests that
    // one. The comparison with "/" guarantees an end, as the root is its own parent.
    while (!QFileInfo::exists(folder) && folder != u'/')
        folder = QFileInfo(folder).absolutePath();
    const QFileInfo nearest(folder);
    out.usable = nearest.isDir() && nearest.isWritable();
    out.note = out.usable ? QStringLiteral("not there yet; made on the first save")
                          : QStringLiteral("cannot be made: %1 is not writable").arg(folder);
    return out;
}

PathState runtimeFolderState()
{
    PathState out;
    // This is more than a look: privateRuntimeDir() makes the folder it settles on when that is
    // missing.
    const std::optional<RuntimeFolder> folder = privateRuntimeDir();
    if (!folder) {
        out.note = QStringLiteral("no private folder can be had");
        return out;
    }
    out.path = folder->path;
    out.usable = isPrivateDirectory(folder->path);
    if (folder->fallback)
        out.note = QStringLiteral("XDG_RUNTIME_DIR is not usable; the fallback folder");
    else if (!out.usable)
        out.note = QStringLiteral("not a private folder");
    return out;
}

} // namespace diagnostics
