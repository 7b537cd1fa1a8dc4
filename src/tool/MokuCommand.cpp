#include "tool/MokuCommand.h"

#include "tool/MokuMcp.h"

MokuCommand MokuCommand::status()
{
    return {{QStringLiteral("status")}, {}, &ToolLimits::probe};
}

MokuCommand MokuCommand::activate(const QString &token, const QString &device, const QString &txn)
{
    return {{QStringLiteral("activate"), token},
            {{kMokuDeviceIdVar, device}, {kMokuTransactionIdVar, txn}},
            &ToolLimits::pairing};
}

MokuCommand MokuCommand::registerTarget(const QString &targetId)
{
    return {{QStringLiteral("register"), targetId}, {}, &ToolLimits::registration};
}

MokuCommand MokuCommand::runnerStatus()
{
    return {{QStringLiteral("runner-status")}, {}, &ToolLimits::probe};
}

MokuCommand MokuCommand::configureWatch(const QString &absoluteDir,
                                        const std::optional<QString> &bookmarkBase64)
{
    QString dir = absoluteDir;
    while (dir.size() > 1 && dir.endsWith(u'/'))
        dir.chop(1);
    QStringList args{QStringLiteral("configure-watch"), QStringLiteral("--dir"), dir};
    if (bookmarkBase64)
        args << QStringLiteral("--bookmark") << *bookmarkBase64;
    return {args, {}, &ToolLimits::watchSetup};
}

ToolResult MokuCommand::run(const ToolPaths &paths) const
{
    return runMokuMcp(arguments, environment, paths, paths.limits.*deadline);
}
