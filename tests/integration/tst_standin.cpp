// The stand-in helper tool honours the command contract end to end: a whole
// pairing, registration and watch configuration through runMokuMcp.

#include "common/Fixtures.h"
#include "tool/MokuCommand.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

class TestStandIn : public QObject
{
    Q_OBJECT

    QTemporaryDir m_state;
    ToolPaths m_paths;

    // Cuts the JSON object out of output that may carry other text, from the first opening brace
    // to the last closing one. For x{"a":1} that is index 1 to 7, so 7 - 1 + 1 = 7 characters.
    QJsonObject runnerStatusObject()
    {
        const ToolResult r = MokuCommand::runnerStatus().run(m_paths);
        const QString out = r.output();
        const auto json = out.mid(out.indexOf(u'{'), out.lastIndexOf(u'}') - out.indexOf(u'{') + 1);
        return QJsonDocument::fromJson(json.toUtf8()).object();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Set before the first run, so that the tool, as a child process, inherits it and keeps
        // its state in the temporary folder.
        qputenv("MOKU_STATE_DIR", m_state.path().toUtf8());
        m_paths = {QString(), fixtures::standInTool()};
        QVERIFY(QFile::exists(m_paths.fallbackPath));
    }

    void wholeFlow()
    {
        ToolResult r = MokuCommand::status().run(m_paths);
        QVERIFY(!r.ok());
        QCOMPARE(r.error().code, 3);
        QCOMPARE(runnerStatusObject().value(QStringLiteral("providers")).toArray().size(), 0);

        r = MokuCommand::activate(QString(), QStringLiteral("dev"), QStringLiteral("t"))
                .run(m_paths);
        QVERIFY(!r.ok());
        QVERIFY(r.error().description.contains(QStringLiteral("token is empty")));

        r = MokuCommand::activate(QStringLiteral("s3cret-token"), QStringLiteral("phone-1"),
                                  QStringLiteral("txn-9"))
                .run(m_paths);
        QVERIFY2(r.ok(), qPrintable(r.error().description));
        QVERIFY(MokuCommand::registerTarget(QStringLiteral("cursor")).run(m_paths).ok());
        r = MokuCommand::registerTarget(QStringLiteral("no-such-client")).run(m_paths);
        QCOMPARE(r.error().code, 2);

        const QString watched = m_state.filePath(QStringLiteral("My Missions"));
        QVERIFY(!MokuCommand::configureWatch(watched).run(m_paths).ok()); // not there yet
        QVERIFY(QDir().mkpath(watched));
        // The slash at the end matters: the status further down has to report the folder without
        // it, directly followed by the newline.
        QVERIFY(MokuCommand::configureWatch(watched + u'/').run(m_paths).ok());

        r = MokuCommand::status().run(m_paths);
        QVERIFY(r.ok());
        QVERIFY(r.output().contains(QStringLiteral("phone-1")));
        QVERIFY(r.output().contains(QStringLiteral("cursor")));
        QVERIFY(r.output().contains(QStringLiteral("Watching: ") + watched + u'\n'));

        const QJsonObject status = runnerStatusObject();
        QCOMPARE(status.value(QStringLiteral("usable_key_count")).toInt(), 1);
        const QJsonArray providers = status.value(QStringLiteral("providers")).toArray();
        QCOMPARE(providers.size(), 2);
        QCOMPARE(providers[0].toObject().value(QStringLiteral("capsule_present")),
                 QJsonValue(true));

        // The record of runs has the pairing variables but never the token.
        QFile runs(m_state.filePath(QStringLiteral("runs.jsonl")));
        QVERIFY(runs.open(QIODevice::ReadOnly));
        const QByteArray log = runs.readAll();
        QVERIFY(!log.contains("s3cret-token"));
        QVERIFY(log.contains("\"MOKU_DEVICE_ID\":\"phone-1\""));
        QVERIFY(log.contains("\"MOKU_TRANSACTION_ID\":\"txn-9\""));
    }
};

QTEST_GUILESS_MAIN(TestStandIn)
#include "tst_standin.moc"
