#pragma once

#include "platform/AutostartService.h"

#include <QByteArray>
#include <QDir>
#include <QString>

/// Start at login through the XDG autostart folder: an entry
/// `vyre-runner.desktop` in `$XDG_CONFIG_HOME/autostart` that starts the
/// given executable, written when turned on and removed when turned off.
///
/// The entry counts as on while it is a readable file that neither hides
/// itself (`Hidden=true`) nor is switched off by a session settings tool
/// (`X-GNOME-Autostart-enabled=false`); turning on writes it anew either way.
class XdgAutostart : public AutostartService
{
public:
    /// `autostartDir`: the folder of the user's autostart entries.
    /// `executable`: absolute path of the program the entry starts.
    XdgAutostart(QString autostartDir, QString executable);

    /// The user's autostart folder: `$XDG_CONFIG_HOME/autostart` when that
    /// variable holds an absolute path, else `<home>/.config/autostart`.
    static QString defaultDirectory(const QByteArray &xdgConfigHome = qgetenv("XDG_CONFIG_HOME"),
                                    const QString &home = QDir::homePath());

    /// Where the entry lives.
    QString entryPath() const;

    bool enabled() const override;
    WriteResult setEnabled(bool on) override;

private:
    QString m_dir;
    QString m_executable;
};

/// The autostart entry's text for `executable` (an absolute path).
QString autostartEntryText(const QString &executable);

/// `arg` as one argument of a desktop entry's Exec value, written as it
/// stands in the file: quoted when it holds a reserved character (with `"`,
/// `` ` ``, `$` and `\` escaped inside the quotes), every `%` doubled, and
/// then every backslash doubled by the file format's string escape.
QString desktopExecArgument(const QString &arg);
