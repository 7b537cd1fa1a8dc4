// The key-status probe running real tools: fixture scripts and the stand-in.

#include "common/Fixtures.h"
#include "runner/KeyStatusProbe.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestKeyStatusProbe : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString resources() const { return m_dir.filePath(QStringLiteral("res")); }
    ToolPaths paths() const
    {
        // The second path is one this test creates nothing at, so a result can come only from the
        // tool in resources().
        ToolPaths paths{resources(), m_dir.filePath(QStringLiteral("none/moku-mcp"))};
        // The deadline row expects "after 3 s" in its text, so the two change together.
        paths.limits.probe = std::chrono::seconds(3);
        return paths;
    }

private Q_SLOTS:
    void init()
    {
        QDir(resources()).removeRecursively();
        QVERIFY(QDir().mkpath(resources()));
    }

    void fixtureTool_data()
    {
        QTest::addColumn<QString>("script"); // the tool's shell body
        QTest::addColumn<QString>("line");
        // Two usable keys and two capsules give a plain "2 usable". The text holds no single
        // quote, so the scripts can wrap it in single quotes.
        const QString object = QStringLiteral(
            R"({"usable_key_count":2,"providers":[{"capsule_present":true},{"capsule_present":true}]})");
        const QString unavailable = QStringLiteral("Key: status unavailable");

        QTest::newRow("log line, object, newline")
            << QStringLiteral("echo 'moku-mcp: checking keys'; echo '%1'").arg(object)
            << QStringLiteral("Key: 2 usable");
        QTest::newRow("object on stderr")
            << QStringLiteral("echo '%1' >&2").arg(object) << QStringLiteral("Key: 2 usable");
        QTest::newRow("log on stderr around an object on stdout")
            << QStringLiteral("echo 'starting' >&2; echo '%1'; echo 'bye' >&2").arg(object)
            << QStringLiteral("Key: 2 usable");
        // Joined, the pieces report one usable key and two capsules, hence "1/2"; a probe that
        // parsed the first piece alone would find no complete object.
        QTest::newRow("object written in pieces")
            << QStringLiteral("printf '{\"usable_key_count\":'; sleep 0.1; printf "
                              "'1,\"providers\":[{\"capsule_present\":true},';"
                              " sleep 0.1; printf '{\"capsule_present\":true}]}\\n'")
            << QStringLiteral("Key: 1/2 usable \u2014 re-seal in the VYRE app");
        // About 600 KB of log, more than a Linux pipe holds by default yet well below the 16 MiB
        // limit, so the tool gets to its object only if the output is read while it runs.
        QTest::newRow("long log before the object")
            << QStringLiteral("i=0; while [ $i -lt 20000 ]; do echo \"log line $i of the key "
                              "scan\"; i=$((i+1)); done;"
                              " echo '%1'")
                   .arg(object)
            << QStringLiteral("Key: 2 usable");
        QTest::newRow("not synced")
            << QStringLiteral(R"(echo '{"usable_key_count":0,"providers":[]}')")
            << QStringLiteral("Key: not synced yet");
        QTest::newRow("valid object but exit status 1")
            << QStringLiteral("echo '%1'; exit 1").arg(object) << unavailable;
        QTest::newRow("killed by a signal")
            << QStringLiteral("echo '%1'; kill -KILL $$").arg(object) << unavailable;
        QTest::newRow("no output") << QStringLiteral("exit 0") << unavailable;
        // Octal 351 is the byte 0xE9; followed by a newline it is not valid UTF-8, and the intact
        // object after it does not rescue the result.
        QTest::newRow("output that is not UTF-8")
            << QStringLiteral("printf 'caf\\351\\n'; echo '%1'").arg(object) << unavailable;
        QTest::newRow("two objects")
            << QStringLiteral("echo '%1'; echo '%1'").arg(object) << unavailable;
        QTest::newRow("a brace in a log line after the object")
            << QStringLiteral("echo '%1'; echo 'done {0 errors}'").arg(object) << unavailable;
        // Ended by the app: the line says why.
        QTest::newRow("no answer within the probe's deadline")
            << QStringLiteral("echo 'scanning'; exec sleep 600")
            << unavailable + QStringLiteral(" (moku-mcp stopped: no result after 3 s)");
        // The endless output has to pass 16 MiB before the 3 s deadline, or the line would give
        // the other reason.
        QTest::newRow("output past the limit")
            << QStringLiteral("echo '%1'; exec yes").arg(object)
            << unavailable + QStringLiteral(" (moku-mcp stopped: output over 16 MiB)");
    }
    void fixtureTool()
    {
        QFETCH(QString, script);
        QFETCH(QString, line);
        // The tool must be asked for "runner-status" and nothing else.
        fixtures::writeScript(resources(), QStringLiteral("moku-mcp"),
                              QStringLiteral("[ \"$#\" = 1 ] && [ \"$1\" = runner-status ] || "
                                             "{ echo \"unexpected: $*\"; exit 64; }\n") +
                                  script);
        QCOMPARE(probeKeyStatus(paths()), line);
    }

    void toolMissingOrNotRunnable()
    {
        QCOMPARE(probeKeyStatus(paths()), QStringLiteral("Key: status unavailable"));
        fixtures::writeScript(resources(), QStringLiteral("moku-mcp"),
                              QStringLiteral(R"(echo '{"providers":[]}')"), false);
        QCOMPARE(probeKeyStatus(paths()), QStringLiteral("Key: status unavailable"));
    }

    void standInTool()
    {
        // QFile::copy() does not overwrite, so this relies on init() having emptied the folder; it
        // also carries over the permissions.
        QVERIFY(QFile::copy(fixtures::standInTool(), resources() + QStringLiteral("/moku-mcp")));
        const QString state = m_dir.filePath(QStringLiteral("state"));
        // Set in this process because the probe is given no environment of its own to pass on.
        qputenv("MOKU_STATE_DIR", QFile::encodeName(state));
        // Not paired: no providers.
        QCOMPARE(probeKeyStatus(paths()), QStringLiteral("Key: not synced yet"));
        // Paired: one of two providers holds a capsule and one key is usable.
        QProcess activate;
        // Taken after MOKU_STATE_DIR was set, so activation writes to the same state folder the
        // probes read.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MOKU_DEVICE_ID"), QStringLiteral("device-1"));
        activate.setProcessEnvironment(env);
        activate.start(resources() + QStringLiteral("/moku-mcp"),
                       {QStringLiteral("activate"), QStringLiteral("t0ken")});
        QVERIFY(activate.waitForFinished(30000));
        QCOMPARE(activate.exitCode(), 0);
        // Not "1/2": the second number counts capsules, not providers, and here one capsule
        // matches one usable key.
        QCOMPARE(probeKeyStatus(paths()), QStringLiteral("Key: 1 usable"));
        qunsetenv("MOKU_STATE_DIR");
    }
};

QTEST_GUILESS_MAIN(TestKeyStatusProbe)
#include "tst_keystatusprobe.moc"
