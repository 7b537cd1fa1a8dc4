// Command-line arguments: links, --status and --timeout, --diagnose.

#include "app/CommandLine.h"
#include "updates/UpdateChecker.h"

#include <QRegularExpression>
#include <QTest>

// Runs argument lists through parseCommandLine() and compares the CommandLine it returns, then
// checks the usage and version texts. Qt Test calls parse() once for each row of parse_data(), so
// a new case for options and links needs only a new row. A row expects either an error or a full
// result, never both. The help, version and diagnose flags have methods of their own, since the
// table only checks that they stay off.
class TestCommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("status");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<QStringList>("links");
        QTest::addColumn<QString>("errorPart"); // empty: no error

        QTest::newRow("nothing") << QStringList{} << false << 30 << QStringList{} << "";
        QTest::newRow("a link") << QStringList{"vyre://activate?token=a&device=b&txn=c"} << false
                                << 30 << QStringList{"vyre://activate?token=a&device=b&txn=c"}
                                << "";
        // Arguments that are not options pass through untouched: the empty one and the one with a
        // space stay, and nothing is sorted.
        QTest::newRow("links keep order and text")
            << QStringList{"vyre://b", "x y", "", "vyre://a"} << false << 30
            << QStringList{"vyre://b", "x y", "", "vyre://a"} << "";
        QTest::newRow("status") << QStringList{"--status"} << true << 30 << QStringList{} << "";
        QTest::newRow("status, timeout, links")
            << QStringList{"--status", "--timeout", "5", "vyre://x", "vyre://y"} << true << 5
            << QStringList{"vyre://x", "vyre://y"} << "";
        QTest::newRow("timeout=, any order") << QStringList{"vyre://x", "--timeout=7", "--status"}
                                             << true << 7 << QStringList{"vyre://x"} << "";
        // `--` ends the options, so `--status` leaves the flag off and `-x` is no unknown option;
        // the `--` itself is not kept as a link.
        QTest::newRow("after --, dashes are links") << QStringList{"--", "--status", "-x"} << false
                                                    << 30 << QStringList{"--status", "-x"} << "";
        // In the rows that expect an error, the status, timeout and links columns only fill the
        // row: parse() returns before it compares them.
        QTest::newRow("timeout zero") << QStringList{"--status", "--timeout", "0"} << true << 30
                                      << QStringList{} << "--timeout";
        QTest::newRow("timeout negative") << QStringList{"--status", "--timeout=-3"} << true << 30
                                          << QStringList{} << "--timeout";
        QTest::newRow("timeout not a number") << QStringList{"--status", "--timeout", "soon"}
                                              << true << 30 << QStringList{} << "--timeout";
        // Marks the upper side of the range as the zero row marks the lower: 0 and 86401 are
        // refused, while 5 and 7 pass above.
        QTest::newRow("timeout too large") << QStringList{"--status", "--timeout", "86401"} << true
                                           << 30 << QStringList{} << "--timeout";
        // Both values would be valid alone, so the error comes from the repetition; neither the
        // first nor the last wins.
        QTest::newRow("timeout twice")
            << QStringList{"--status", "--timeout", "1", "--timeout", "2"} << true << 30
            << QStringList{} << "--timeout";
        // The message has to name `--status`, the option that is missing, not just the one that
        // was given.
        QTest::newRow("timeout without status")
            << QStringList{"--timeout", "5"} << false << 30 << QStringList{} << "--status";
        // Looked for without dashes, so the message may write the option either way.
        QTest::newRow("timeout without value")
            << QStringList{"--status", "--timeout"} << false << 30 << QStringList{} << "timeout";
        // `--diagnose` stands alone: this row and the next refuse it together with a link or with
        // `--status`.
        QTest::newRow("diagnose with a link") << QStringList{"--diagnose", "vyre://x"} << false
                                              << 30 << QStringList{} << "--diagnose";
        QTest::newRow("diagnose with status") << QStringList{"--status", "--diagnose"} << false
                                              << 30 << QStringList{} << "--diagnose";
        QTest::newRow("unknown option")
            << QStringList{"--bogus"} << false << 30 << QStringList{} << "bogus";
    }
    void parse()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, status);
        QFETCH(int, timeout);
        QFETCH(QStringList, links);
        QFETCH(QString, errorPart);
        // The program name goes first, as in argv, so the rows list only what follows it.
        const CommandLine cl = parseCommandLine(QStringList{"vyre-runner"} + args);
        if (!errorPart.isEmpty()) {
            // Only a fragment is matched, so the wording may change as long as it still names the
            // option; on failure the whole message is printed.
            QVERIFY2(cl.error.contains(errorPart), qPrintable(cl.error));
            return;
        }
        QCOMPARE(cl.error, QString());
        QCOMPARE(cl.status, status);
        QCOMPARE(cl.timeoutSeconds, timeout);
        QCOMPARE(cl.links, links);
        QVERIFY(!cl.help);
        QVERIFY(!cl.version);
        QVERIFY(!cl.diagnose);
    }

    void diagnose()
    {
        const CommandLine cl = parseCommandLine({"vyre-runner", "--diagnose"});
        QCOMPARE(cl.error, QString());
        QVERIFY(cl.diagnose);
        QVERIFY(!cl.status);
        QVERIFY(commandLineUsage().contains("--diagnose"));
    }

    void help()
    {
        QVERIFY(parseCommandLine({"vyre-runner", "--help"}).help);
        QVERIFY(parseCommandLine({"vyre-runner", "-h"}).help);
        QVERIFY(commandLineUsage().contains("--status"));
        QVERIFY(commandLineUsage().contains("--timeout"));
        // The usage line names the program, also before the application object exists.
        QVERIFY2(commandLineUsage().startsWith("Usage: vyre-runner [options] [LINK…]"),
                 qPrintable(commandLineUsage()));
        QVERIFY(commandLineUsage().contains("--version"));
    }

    void version()
    {
        QVERIFY(parseCommandLine({"vyre-runner", "--version"}).version);
        QVERIFY(parseCommandLine({"vyre-runner", "-v"}).version);
        // After `--` the same text is a link, so the flag must stay off.
        QVERIFY(!parseCommandLine({"vyre-runner", "--", "--version"}).version);
        // The version of the build, and its number as the header shows it.
        const QRegularExpression form(
            QStringLiteral("^vyre-runner [0-9]+(\\.[0-9]+)+ \\(build (.+)\\)$"));
        const QRegularExpressionMatch m = form.match(versionText());
        QVERIFY2(m.hasMatch(), qPrintable(versionText()));
        // Group 1 is the repeated dotted part, which for 1.2.3 ends up holding ".3"; the build
        // text is therefore group 2. Adding a group before it would shift this index.
        QCOMPARE(m.captured(2), UpdateChecker::currentBuildText());
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
