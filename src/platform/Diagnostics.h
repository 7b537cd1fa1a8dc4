#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

class QDBusConnection;

/// What `vyre-runner --diagnose` asks of the system, as plain records: the
/// desktop's tray and notification services, the X tray, a command's answer
/// and whether files can be used. Every bus call and command waits at most
/// the timeout it is given; nothing here starts a service or needs a display.
namespace diagnostics {

/// The desktop session, as its environment tells it.
struct Session
{
    QString type;    ///< XDG_SESSION_TYPE
    QString desktop; ///< XDG_CURRENT_DESKTOP
    bool waylandDisplaySet = false;
    bool xDisplaySet = false;
};

/// The session bus: the address used and whether it was reached.
struct SessionBus
{
    /// Where it was looked for: DBUS_SESSION_BUS_ADDRESS, else the socket
    /// "bus" in XDG_RUNTIME_DIR; empty when neither names one.
    QString address;
    bool connected = false;
    QString error; ///< why not, when not connected
};

/// The StatusNotifierWatcher (org.kde.StatusNotifierWatcher), and the hosts.
struct TrayWatcher
{
    QString owner; ///< unique name of its owner; empty when none
    /// The program that owns it ("waybar, pid 1234"); empty when unknown.
    QString ownerProgram;
    std::optional<bool> hostRegistered;
    std::optional<int> items; ///< how many items it lists
    QString error;            ///< the first call that failed, when one did
    /// Names "org.kde.StatusNotifierHost-*" on the bus.
    QStringList hosts;
};

/// The desktop notification service (org.freedesktop.Notifications).
struct NotificationServer
{
    QString owner;            ///< unique name of its owner; empty when none runs
    QString ownerProgram;     ///< the program that owns it; empty when unknown
    bool activatable = false; ///< the bus would start one when asked
    /// GetServerInformation: name, vendor, version, spec version.
    QStringList information;
    std::optional<QStringList> capabilities;
    QString error;
};

/// The XEmbed tray: the owner of the _NET_SYSTEM_TRAY_S<screen> selection.
struct XEmbedTray
{
    bool displaySet = false; ///< DISPLAY names a display
    bool reachable = false;  ///< the X server answered
    QString selection;       ///< "_NET_SYSTEM_TRAY_S0"
    quint32 owner = 0;       ///< its owner window; 0 when none
    QString ownerClass;      ///< WM_CLASS of that window, when it has one
    QString error;
};

/// A command's answer.
struct Command
{
    bool ran = false;
    int exitStatus = -1;
    bool timedOut = false;
    QString output; ///< stdout and stderr, trimmed
    QString error;
};

/// Whether a file or folder can be used.
struct PathState
{
    QString path;
    bool usable = false; ///< read and written (or made, when it is not there yet)
    QString note;        ///< a word on why not, or what it is
};

Session session();

/// Finds the session bus and connects to it as `connectionName`, waiting at
/// most `timeout` (no service is auto-started by the calls below). A bus
/// that does not answer in time leaves the connection unused.
SessionBus connectSessionBus(const QString &connectionName, std::chrono::milliseconds timeout);

TrayWatcher probeTrayWatcher(const QDBusConnection &bus, std::chrono::milliseconds timeout);
NotificationServer probeNotificationServer(const QDBusConnection &bus,
                                           std::chrono::milliseconds timeout);
/// Skipped (displaySet false) when DISPLAY is not set; waits at most `timeout`.
XEmbedTray probeXEmbedTray(std::chrono::milliseconds timeout);

/// Runs `program` (looked up on PATH) with `arguments`, ended after `timeout`.
Command runCommand(const QString &program, const QStringList &arguments,
                   std::chrono::milliseconds timeout);

/// A file the application reads and writes (made with its folders when missing).
PathState fileState(const QString &path);
/// The instance's private runtime folder, found as the instance finds it.
PathState runtimeFolderState();

} // namespace diagnostics
