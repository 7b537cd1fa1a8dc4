#include "tool/MokuMcp.h"

#include "core/Utf8.h"
#include "platform/ChildProcess.h"
#include "platform/PlatformTexts.h"
#include "platform/PrivateFolders.h"
#include "platform/Resources.h"
#include "tool/ToolLog.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

namespace {

const QString kToolName = QStringLiteral("moku-mcp");

/// `text` with `line` after it, on a line of its own.
QString withLastLine(QString text, const QString &line)
{
    if (!text.isEmpty() && !text.endsWith(u'\n'))
        text += u'\n';
    return text + line;
}

} // namespace

QString toolDeadlineText(std::chrono::milliseconds deadline)
{
    const qint64 ms = deadline.count();
    const QString after =
        ms % 1000 == 0 ? QStringLiteral("%1 s").arg(ms / 1000) : QStringLiteral("%1 ms").arg(ms);
    return QStringLiteral("moku-mcp stopped: no result after ") + after;
}

QString toolOutputLimitText(qsizetype bytes)
{
    constexpr qsizetype kib = 1024;
    const QString size = bytes % (kib * kib) == 0
                             ? QStringLiteral("%1 MiB").arg(bytes / (kib * kib))
                         : bytes % kib == 0 ? QStringLiteral("%1 KiB").arg(bytes / kib)
                                            : QStringLiteral("%1 bytes").arg(bytes);
    return QStringLiteral("moku-mcp stopped: output over ") + size;
}

ToolError mokuMcpNotFound(const ToolPaths &paths)
{
    // The places looked in: the resources folder and the fallback's folder.
    const QString resources = resourcesFolderText(paths.resourcesDir);
    const QString text = paths.fallbackPath.isEmpty()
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
                      const ToolPaths &paths, std::chrono::milliseconds deadline)
{
    // Only the subcommand is ever logged: other arguments can carry a token.
    const QString command = arguments.value(0);
    std::variant<QString, ToolError> tool = mokuMcpToRun(paths);
    if (ToolError *refused = std::get_if<ToolError>(&tool)) {
        qCDebug(lcTool).noquote() << "run" << command << "refused:" << refused->description;
        return ToolResult::failure(std::move(*refused));
    }
    qCDebug(lcTool).noquote() << "run" << command << "started:" << std::get<QString>(tool)
                              << "deadline" << deadline.count() << "ms, output limit"
                              << paths.limits.outputBytes << "bytes";
    QElapsedTimer took;
    took.start();
    ChildOutcome outcome = runChildProcess(std::get<QString>(tool), arguments, extraEnvironment, {},
                                           paths.limits.outputBytes, deadline);
    if (outcome.kind == ChildOutcome::Kind::LaunchFailed) {
        qCDebug(lcTool).noquote() << "run" << command
                                  << "could not start:" << outcome.launchErrorText;
        return ToolResult::failure(
            {outcome.launchErrorDomain, outcome.launchErrorCode, outcome.launchErrorText});
    }
    qCDebug(lcTool).noquote() << "run" << command << "ended after" << took.elapsed() << "ms:"
                              << (outcome.kind == ChildOutcome::Kind::Signalled
                                      ? QStringLiteral("signal %1").arg(outcome.signalNumber)
                                      : QStringLiteral("exit %1").arg(outcome.exitStatus))
                              << "with" << outcome.output.size() << "bytes of output";
    if (outcome.deadlineReached)
        qCDebug(lcTool).noquote() << "run" << command << "hit its deadline of" << deadline.count()
                                  << "ms";
    if (outcome.outputLimitReached)
        qCDebug(lcTool).noquote() << "run" << command << "hit the output limit of"
                                  << paths.limits.outputBytes << "bytes";
    const qint64 endedWith = outcome.kind == ChildOutcome::Kind::Signalled
                                 ? 128 + outcome.signalNumber
                                 : outcome.exitStatus;
    if (outcome.outputLimitReached) {
        // What it printed is what went wrong: it is not shown.
        return ToolResult::failure({kMokuMcpEnvDomain, endedWith,
                                    toolOutputLimitText(paths.limits.outputBytes),
                                    ToolCutOff::OutputLimit});
    }

    // Output that is not valid UTF-8 reads as the empty text.
    QByteArray utf8 = std::move(outcome.output);
    if (!utf8.isValidUtf8())
        utf8 = QByteArray();
    if (outcome.deadlineReached) {
        // What it said until then, and that it was stopped.
        const QString text = decodeUtf8Strictly(utf8).value_or(QString());
        return ToolResult::failure({kMokuMcpEnvDomain, endedWith,
                                    withLastLine(text, toolDeadlineText(deadline)),
                                    ToolCutOff::Deadline});
    }
    if (outcome.kind == ChildOutcome::Kind::Exited && outcome.exitStatus == 0)
        return ToolResult::successUtf8(std::move(utf8));
    const QString text = decodeUtf8Strictly(utf8).value_or(QString());

    if (outcome.kind == ChildOutcome::Kind::Signalled) {
        // A crash or kill is a failure like a non-zero exit; the code follows
        // the shell's 128 + signal convention and the line says what happened.
        const QString description =
            withLastLine(text, QStringLiteral("moku-mcp stopped unexpectedly (signal %1%2)")
                                   .arg(outcome.signalNumber)
                                   .arg(outcome.signalName.isEmpty()
                                            ? QString()
                                            : QStringLiteral(", SIG") + outcome.signalName));
        return ToolResult::failure({kMokuMcpEnvDomain, endedWith, description});
    }

    const QString description =
        text.isEmpty() ? QStringLiteral("exit %1").arg(outcome.exitStatus) : text;
    return ToolResult::failure({kMokuMcpEnvDomain, outcome.exitStatus, description});
}
