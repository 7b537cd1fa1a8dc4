/*
 * Writes the scripts and settings that test runs use and reads back what the scripts recorded.
 * writeRecordingTool puts its logging ahead of the test's body, and recordedRuns reads that log,
 * so both need the same folder.
 */
#include "common/Fixtures.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

namespace fixtures {

QString writeScript(const QString &dir, const QString &name, const QString &body, bool executable)
{
    const QString path = QDir(dir).filePath(name);
    QFile file(path);
    // Ends the test process, so callers have no failure to check.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write fixture %s", qPrintable(path));
    file.write("#!/bin/sh\n");
    file.write(body.toUtf8());
    file.write("\n");
    file.close();
    QFile::Permissions perms = QFile::ReadOwner | QFile::WriteOwner;
    if (executable)
        perms |= QFile::ExeOwner;
    // Replaces the permissions whole: group and others get none.
    file.setPermissions(perms);
    return path;
}

QString standInTool()
{
    // An empty variable counts as unset.
    const QString fromEnv = qEnvironmentVariable("VYRE_STANDIN_TOOL");
    return fromEnv.isEmpty() ? QStringLiteral(VYRE_BINARY_DIR "/tools/moku-mcp") : fromEnv;
}

QString writeRecordingTool(const QString &dir, const QString &body)
{
    const QString log = QDir(dir).filePath(QStringLiteral("runs.log"));
    // Arguments "a b" and "c" are logged as "a b|c|". "<unset>" shows only for a missing variable,
    // not an empty one. Logging comes first, so a body that exits early is still recorded.
    const QString record =
        QStringLiteral("line=\"\"; for a in \"$@\"; do line=\"$line$a|\"; done\n"
                       "printf '%s dev=%s txn=%s\\n' \"$line\" \"${MOKU_DEVICE_ID-<unset>}\" "
                       "\"${MOKU_TRANSACTION_ID-<unset>}\" >> '%1'\n")
            .arg(log);
    return writeScript(dir, QStringLiteral("moku-mcp"), record + body);
}

QStringList recordedRuns(const QString &dir)
{
    QFile file(QDir(dir).filePath(QStringLiteral("runs.log")));
    // No log yet means no runs.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

void turnOffUpdateChecks(const QString &configHome)
{
    QSettings settings(configHome + QStringLiteral("/VYRERunner/VYRERunner.conf"),
                       QSettings::IniFormat);
    // Written to disk at the latest when `settings` is destroyed on return.
    settings.setValue(QStringLiteral("vyre.runner.checkForUpdates"), QStringLiteral("false"));
}

} // namespace fixtures
