#include "platform/linux/XdgAutostart.h"

#include "platform/LocalSocket.h"
#include "platform/PrivateFolders.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>

namespace {

const QString kEntryName = QStringLiteral("vyre-runner.desktop");
// Seconds the session waits before starting the app, so the panel's tray
// host is up by then.
constexpr int kStartDelaySeconds = 5;
// An entry is a few hundred bytes; reading stops well past that.
constexpr qint64 kMaxEntryBytes = 64 * 1024;

// setEnabled refuses such paths because the entry is line-based: a newline in the path would end
// the Exec line and start another.
bool hasControlCharacter(const QString &s)
{
    for (const QChar c : s) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

/// The value of `key` in the [Desktop Entry] group of `text`, if present.
std::optional<QByteArray> entryValue(const QByteArray &text, const QByteArray &key)
{
    bool inMainGroup = false;
    for (const QByteArray &raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            // Each group header switches the flag, so the same key in a later group such as an
            // action's is not picked up.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup || line.startsWith('#'))
            continue;
        // Skips lines without "=" or with nothing before it. The split is at the first "=", so
        // "Exec=a=b" yields "a=b". The first matching line wins.
        const qsizetype eq = line.indexOf('=');
        if (eq > 0 && line.left(eq).trimmed() == key)
            return line.mid(eq + 1).trimmed();
    }
    return std::nullopt;
}

/// A string value with the file format's escapes: backslash doubled.
QString escapedString(QString s)
{
    return s.replace(u'\\', QStringLiteral("\\\\"));
}

} // namespace

QString desktopExecArgument(const QString &arg)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString out = arg;
    out.replace(u'%', QStringLiteral("%%"));
    // An empty argument has to be written as "" or it would vanish from the command line.
    bool needsQuotes = out.isEmpty();
    for (const QChar c : out)
        needsQuotes = needsQuotes || reserved.contains(c);
    if (needsQuotes) {
        QString quoted;
        for (const QChar c : out) {
            // For /opt/a$b this gives "/opt/a\$b" in quotes, and the string escape at the end
            // turns it into "/opt/a\\$b". A literal backslash therefore ends up as four.
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                quoted += u'\\';
            quoted += c;
        }
        out = u'"' + quoted + u'"';
    }
    return escapedString(out);
}

QString autostartEntryText(const QString &executable)
{
    // TryExec holds a plain path, not a command line, so it gets only the string escape, without
    // quotes or doubled percent signs.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Version=1.0\n"
                          "Name=VYRE Desktop Runner\n"
                          "Comment=Starts VYRE Desktop Runner when you log in\n"
                          "Exec=%1\n"
                          "TryExec=%2\n"
                          "Icon=vyre-runner\n"
                          "Terminal=false\n"
                          "StartupNotify=false\n"
                          "X-GNOME-Autostart-enabled=true\n"
                          "X-GNOME-Autostart-Delay=%3\n")
        .arg(desktopExecArgument(executable), escapedString(executable))
        .arg(kStartDelaySeconds);
}

XdgAutostart::XdgAutostart(QString autostartDir, QString executable)
    : m_dir(std::move(autostartDir)), m_executable(std::move(executable))
{
}

QString XdgAutostart::defaultDirectory(const QByteArray &xdgConfigHome, const QString &home)
{
    // A relative XDG_CONFIG_HOME is invalid and stands for the default.
    const QString configHome = QFile::decodeName(xdgConfigHome);
    const QString base = QDir::isAbsolutePath(configHome)
                             ? configHome
                             : QDir(home).filePath(QStringLiteral(".config"));
    // Cleaning removes a doubled slash: "/cfg/" gives "/cfg/autostart".
    return QDir::cleanPath(base + QStringLiteral("/autostart"));
}

QString XdgAutostart::entryPath() const
{
    return QDir(m_dir).filePath(kEntryName);
}

bool XdgAutostart::enabled() const
{
    QFile file(entryPath());
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = file.read(kMaxEntryBytes);
    // A missing key compares unequal to both texts, so an entry with neither key counts as on.
    if (entryValue(text, "Hidden") == "true")
        return false;
    return entryValue(text, "X-GNOME-Autostart-enabled") != "false";
}

WriteResult XdgAutostart::setEnabled(bool on)
{
    const QString path = entryPath();
    if (!on) {
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink())
            return WriteResult::success();
        QFile file(path);
        if (!file.remove()) {
            return WriteResult::failure(
                QStringLiteral("Start at login stays on: cannot remove %1 (%2).")
                    .arg(QDir::toNativeSeparators(path), file.errorString()));
        }
        return WriteResult::success();
    }

    if (!QDir::isAbsolutePath(m_executable) || hasControlCharacter(m_executable)) {
        return WriteResult::failure(
            QStringLiteral("Start at login stays off: the program's location %1 cannot be "
                           "written into an autostart entry.")
                .arg(m_executable));
    }
    if (!QFileInfo(m_executable).isFile()) {
        return WriteResult::failure(
            QStringLiteral("Start at login stays off: the program is no longer at %1; "
                           "start it again from where it is now.")
                .arg(m_executable));
    }
    if (!makeUserFolder(m_dir)) {
        const int error = errno;
        return WriteResult::failure(
            QStringLiteral("Start at login stays off: cannot create the folder %1 (%2).")
                .arg(QDir::toNativeSeparators(m_dir), systemErrorText(error)));
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(autostartEntryText(m_executable).toUtf8()) < 0 || !file.commit()) {
        return WriteResult::failure(
            QStringLiteral("Start at login stays off: cannot write %1 (%2).")
                .arg(QDir::toNativeSeparators(path), file.errorString()));
    }
    return WriteResult::success();
}
