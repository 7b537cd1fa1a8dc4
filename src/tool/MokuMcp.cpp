#include "tool/MokuMcp.h"

#include "core/Utf8.h"
#include "platform/ChildProcess.h"
#include "platform/PlatformTexts.h"
#include "platform/PrivateFolders.h"
#include "platform/Resources.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString kToolName = QStringLiteral("moku-mcp");

} // namespace

ToolError mokuMcpNotFound(const ToolPaths &paths)
{
    // The places looked in: the resources folder and the fallback's folder.
    const QString resources = resourcesFolderText(paths.resourcesDir);
    const QString text =
        paths.fallbackPath.isEmpty()
            ? QStringLiteral("moku-mcp not found (%1)").arg(resources)
            : QStringLiteral("moku-mcp not found (%1 or %2)")
                  .arg(resources, QFileInfo(paths.fallbackPath).path());
    return {kMokuMcpEnvDomain, 1, text};
}

std::optional<QString> locateMokuMcp(const ToolPaths &paths)
{
    if (auto bundled = resourceFile(paths.resourcesDir, kToolName))
        return bundled;
    const QFileInfo fallback(paths.fallbackPath);
    if (!paths.fallbackPath.isEmpty() && fallback.isFile() && fallback.isExecutable())
        return fallback.absoluteFilePath();
    return std::nullopt;
}

std::optional<ToolError> mokuMcpUnsafe(const QString &location)
{
    // As ssh does with its configuration: a program that someone else can
    // change, or put another in place of, is not run. That holds for the file
    // that runs (the one links lead to) and for every folder on the way to it
    // and to the name it was found under.
    const QFileInfo found(location);
    const QString target = found.canonicalFilePath();
    if (target.isEmpty())
        return std::nullopt; // not there: the run fails at launch and says so
    auto refused = [](const QString &path) {
        return ToolError{kMokuMcpEnvDomain, 1,
                         QStringLiteral("moku-mcp not run: bad permissions on %1 (writable by "
                                        "group or others)")
                             .arg(path)};
    };
    if (writableByOthers(target))
        return refused(target);
    for (const QString &path : {target, QDir::cleanPath(found.absoluteFilePath())}) {
        QString folder = path;
        do {
            folder = QFileInfo(folder).path();
            if (writableByOthers(folder))
                return refused(folder);
        } while (folder != u'/');
    }
    return std::nullopt;
}

std::variant<QString, ToolError> mokuMcpToRun(const ToolPaths &paths)
{
    const std::optional<QString> location = locateMokuMcp(paths);
    if (!location)
        return mokuMcpNotFound(paths);
    if (std::optional<ToolError> unsafe = mokuMcpUnsafe(*location))
        return std::move(*unsafe);
    return *location;
}

QString decodeToolOutput(const QByteArray &bytes)
{
    return decodeUtf8Strictly(bytes).value_or(QString());
}

ToolResult runMokuMcp(const QStringList &arguments, const ToolEnvironment &extraEnvironment,
                      const ToolPaths &paths)
{
    std::variant<QString, ToolError> tool = mokuMcpToRun(paths);
    if (ToolError *refused = std::get_if<ToolError>(&tool))
        return ToolResult::failure(std::move(*refused));

    ChildOutcome outcome = runChildProcess(std::get<QString>(tool), arguments, extraEnvironment);
    if (outcome.kind == ChildOutcome::Kind::LaunchFailed) {
        return ToolResult::failure(
            {outcome.launchErrorDomain, outcome.launchErrorCode, outcome.launchErrorText});
    }

    // Output that is not valid UTF-8 reads as the empty text.
    QByteArray utf8 = std::move(outcome.output);
    if (!isValidUtf8(utf8))
        utf8 = QByteArray();
    if (outcome.kind == ChildOutcome::Kind::Exited && outcome.exitStatus == 0)
        return ToolResult::successUtf8(std::move(utf8));
    const QString text = decodeUtf8Strictly(utf8).value_or(QString());

    if (outcome.kind == ChildOutcome::Kind::Signalled) {
        // A crash or kill is a failure like a non-zero exit; the code follows
        // the shell's 128 + signal convention and the line says what happened.
        QString description = text;
        if (!description.isEmpty() && !description.endsWith(u'\n'))
            description += u'\n';
        description +=
            QStringLiteral("moku-mcp stopped unexpectedly (signal %1%2)")
                .arg(outcome.signalNumber)
                .arg(outcome.signalName.isEmpty() ? QString()
                                                  : QStringLiteral(", SIG") + outcome.signalName);
        return ToolResult::failure({kMokuMcpEnvDomain, 128 + outcome.signalNumber, description});
    }

    const QString description =
        text.isEmpty() ? QStringLiteral("exit %1").arg(outcome.exitStatus) : text;
    return ToolResult::failure({kMokuMcpEnvDomain, outcome.exitStatus, description});
}
