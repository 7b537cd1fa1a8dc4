#include "tool/BackgroundJobs.h"
#include "tool/MokuCommand.h"
#include "tool/MokuMcp.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QTextStream>

// Interim entry point: reports what the helper tool says about the pairing.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("VYRERunner"));
    const ToolPaths paths = ToolPaths::forApplication();
    QTextStream out(stdout);
    if (!locateMokuMcp(paths)) {
        out << "moku-mcp not installed.\n";
        return 0;
    }
    const ToolResult result = runInBackground([paths] { return MokuCommand::status().run(paths); }).result();
    out << (result.ok() ? result.output() : result.error().description);
    return 0;
}
