#include "platform/linux/systemd/SystemdUnitFile.h"

#include "platform/PrivateFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

const QString kToolPlaceholder = QStringLiteral("@MOKU_MCP@");

} // namespace

QString systemdUnitFile::definitionPath(const QString &resourcesDir, const QString &unit)
{
    return QDir(resourcesDir).filePath(unit + QStringLiteral(".in"));
}

WriteResult systemdUnitFile::write(const QString &resourcesDir, const QString &unitDir,
                                   const QString &unit, const AgentProgram &program)
{
    if (!program.path)
        return WriteResult::failure(program.failure);
    const QString &tool = *program.path;
    const std::optional<QString> executable = quotedExecutable(tool);
    if (!executable) {
        return WriteResult::failure(
            QStringLiteral("The watch agent can't run moku-mcp from \u201c%1\u201d: systemd does "
                           "not accept quotes, backslashes or control characters in that path.")
                .arg(tool));
    }

    QFile definition(definitionPath(resourcesDir, unit));
    if (!definition.open(QIODevice::ReadOnly))
        return WriteResult::failure(QStringLiteral("The watch agent's definition %1 is missing.")
                                        .arg(definition.fileName()));
    QString text = QString::fromUtf8(definition.readAll());
    // Only the value of ExecStart= is filled in; the placeholder named
    // anywhere else (the definition's own comment) stays as written.
    qsizetype at = -1;
    for (qsizetype line = 0; line < text.size();) {
        qsizetype end = text.indexOf(u'\n', line);
        if (end < 0)
            end = text.size();
        if (QStringView(text).sliced(line, end - line).startsWith(u"ExecStart=")) {
            at = text.indexOf(kToolPlaceholder, line);
            if (at >= end)
                at = -1;
            break;
        }
        line = end + 1;
    }
    if (at < 0)
        return WriteResult::failure(QStringLiteral("The watch agent's definition %1 is damaged.")
                                        .arg(definition.fileName()));
    text.replace(at, kToolPlaceholder.size(), *executable);

    if (!makeUserFolder(unitDir))
        return WriteResult::failure(
            QStringLiteral("The folder %1 couldn't be created.").arg(unitDir));
    // A link in our place (systemctl link) is replaced, never written through.
    const QString unitPath = QDir(unitDir).filePath(unit);
    if (QFileInfo(unitPath).isSymLink() && !QFile::remove(unitPath))
        return WriteResult::failure(
            QStringLiteral("The link %1 couldn't be replaced.").arg(unitPath));
    QSaveFile file(unitPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
        return WriteResult::failure(QStringLiteral("The watch agent couldn't be written to %1: %2")
                                        .arg(file.fileName(), file.errorString()));
    return WriteResult::success();
}

// "sync.plist" gives "sync.service", while ".plist" and "a/b.plist" give an empty string. As no
// slash gets through and the first character is a letter or digit, the result is always a plain
// file name inside the unit folder.
QString systemdUnitFile::unitNameForAgent(const QString &agentName)
{
    // NAME.plist: NAME of 1 to 201 ASCII letters, digits, '.', '_', '-', not
    // starting with a punctuation mark. Checked by hand: the regular
    // expression engine would stay in memory for this one check.
    const QLatin1String suffix(".plist");
    if (!agentName.endsWith(suffix))
        return QString();
    const QStringView name = QStringView(agentName).chopped(suffix.size());
    auto isAlnum = [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
    };
    if (name.isEmpty() || name.size() > 201 || !isAlnum(name.front()))
        return QString();
    for (QChar c : name) {
        if (!isAlnum(c) && c != u'.' && c != u'_' && c != u'-')
            return QString();
    }
    return name.toString() + QStringLiteral(".service");
}

std::optional<QString> systemdUnitFile::quotedExecutable(const QString &path)
{
    // cleanPath must leave the path unchanged, so "/opt/../bin/x" or a doubled slash is refused
    // rather than corrected.
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || QDir::cleanPath(path) != path ||
        !path.isValidUtf16())
        return std::nullopt;
    for (const QChar c : path) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == u'"' || c == u'\\' || c == u'\'')
            return std::nullopt;
    }
    QString quoted = path;
    // "/opt/50%/x" becomes "/opt/50%%/x", which systemd reads back as a single percent sign.
    quoted.replace(u'%', QStringLiteral("%%")); // "%" starts a specifier
    return u'"' + quoted + u'"';
}
