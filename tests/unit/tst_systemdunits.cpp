// The pure parts of the systemd login items: state mapping, unit names and
// the quoting of the tool's path in ExecStart=.

#include "platform/linux/systemd/SystemdLoginItems.h"
#include "platform/linux/systemd/SystemdUnitFile.h"

#include <QTest>

using Status = LoginItemsService::Status;

// Pins three string mappings with data-driven tests: a unit file state to a login item status, an
// agent's plist name to a systemd unit name, and a tool path to its quoted ExecStart= form. Each
// test comes as a pair: the _data slot fills a table of rows and Qt Test then runs the slot of the
// same name once per row. The functions under test are called directly with strings, so no systemd
// has to be present. Refusal has two forms: unitNameForAgent is expected to give an empty string,
// quotedExecutable an empty optional.
class TestSystemdUnits : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void statusForState_data()
    {
        // QFETCH finds a column by its name and type, so these names must match those in
        // statusForState(). The values after newRow fill the columns in the order they are added
        // here.
        QTest::addColumn<QString>("state");
        QTest::addColumn<Status>("status");
        QTest::newRow("enabled") << "enabled" << Status::Enabled;
        QTest::newRow("enabled-runtime") << "enabled-runtime" << Status::Enabled;
        QTest::newRow("disabled") << "disabled" << Status::NotRegistered;
        QTest::newRow("linked") << "linked" << Status::NotRegistered;
        QTest::newRow("linked-runtime") << "linked-runtime" << Status::NotRegistered;
        QTest::newRow("masked") << "masked" << Status::RequiresApproval;
        QTest::newRow("masked-runtime") << "masked-runtime" << Status::RequiresApproval;
        QTest::newRow("bad") << "bad" << Status::NotFound;
        QTest::newRow("invalid") << "invalid" << Status::NotFound;
        QTest::newRow("static") << "static" << Status::Unknown;
        QTest::newRow("indirect") << "indirect" << Status::Unknown;
        QTest::newRow("generated") << "generated" << Status::Unknown;
        QTest::newRow("transient") << "transient" << Status::Unknown;
        QTest::newRow("alias") << "alias" << Status::Unknown;
        // An empty state means Unknown, not NotFound; NotFound is expected for "bad" and
        // "invalid".
        QTest::newRow("empty") << "" << Status::Unknown;
        QTest::newRow("case matters") << "Enabled" << Status::Unknown;
    }
    void statusForState()
    {
        QFETCH(QString, state);
        QFETCH(Status, status);
        QCOMPARE(SystemdLoginItems::statusForUnitFileState(state), status);
    }

    // The accepted rows swap the .plist suffix for .service and keep the rest. Names with other
    // characters, a bad first character or no text before the suffix map to "".
    void unitName_data()
    {
        QTest::addColumn<QString>("agent");
        QTest::addColumn<QString>("unit");
        QTest::newRow("the watch agent") << "net.tenvoro.vyrep0.runner.watch.plist"
                                         << "net.tenvoro.vyrep0.runner.watch.service";
        QTest::newRow("dashes and underscores") << "a-b_c.plist"
                                                << "a-b_c.service";
        QTest::newRow("no .plist") << "net.tenvoro.vyrep0.runner.watch"
                                   << "";
        QTest::newRow("only .plist") << ".plist"
                                     << "";
        QTest::newRow("path") << "../../x.plist"
                              << "";
        QTest::newRow("slash") << "a/b.plist"
                               << "";
        QTest::newRow("space") << "a b.plist"
                               << "";
        QTest::newRow("newline") << "a\nb.plist"
                                 << "";
        QTest::newRow("template marker") << "a@b.plist"
                                         << "";
        QTest::newRow("leading dot") << ".hidden.plist"
                                     << "";
        // Marks the length limit of the part before the suffix: 201 letters pass and give a
        // 209-character unit name, one more letter is refused.
        const QString longest(201, u'a');
        QTest::newRow("201 characters") << longest + ".plist" << longest + ".service";
        QTest::newRow("202 characters") << longest + "a.plist"
                                        << "";
        QTest::newRow("non-ASCII letter") << QString::fromUtf8("caf\u00e9.plist") << "";
        // The suffix must end the text. A pattern whose end anchor also matches before a final
        // line feed would let this row through.
        QTest::newRow("newline after .plist") << "a.plist\n"
                                              << "";
        QTest::newRow("leading dash") << "-a.plist"
                                      << "";
        // A dot is refused as the first character but allowed further in, even twice in a row.
        QTest::newRow("digit first, dots inside") << "0.a..b.plist"
                                                  << "0.a..b.service";
    }
    void unitName()
    {
        QFETCH(QString, agent);
        QFETCH(QString, unit);
        QCOMPARE(systemdUnitFile::unitNameForAgent(agent), unit);
    }

    void quotedExecutable_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("quoted"); // empty: refused
        QTest::newRow("plain") << "/usr/local/bin/moku-mcp"
                               << "\"/usr/local/bin/moku-mcp\"";
        QTest::newRow("spaces") << "/opt/VYRE Runner/moku-mcp"
                                << "\"/opt/VYRE Runner/moku-mcp\"";
        // systemd expands % specifiers in ExecStart=, so a literal percent sign has to be written
        // twice: 100%n becomes 100%%n.
        QTest::newRow("percent doubled") << "/opt/100%n/moku-mcp"
                                         << "\"/opt/100%%n/moku-mcp\"";
        QTest::newRow("dollar kept") << "/opt/$HOME/moku-mcp"
                                     << "\"/opt/$HOME/moku-mcp\"";
        QTest::newRow("semicolon kept") << "/opt/a;b/moku-mcp"
                                        << "\"/opt/a;b/moku-mcp\"";
        QTest::newRow("non-ASCII kept") << "/opt/caf\u00e9 \u2713/moku-mcp"
                                        << "\"/opt/caf\u00e9 \u2713/moku-mcp\"";
        QTest::newRow("relative") << "bin/moku-mcp"
                                  << "";
        QTest::newRow("empty") << ""
                               << "";
        // The path is refused, not cleaned up: /opt/../bin is not rewritten to /bin.
        QTest::newRow("not normalised") << "/opt/../bin/moku-mcp"
                                        << "";
        QTest::newRow("double slash") << "/opt//moku-mcp"
                                      << "";
        QTest::newRow("double quote") << "/opt/a\"b/moku-mcp"
                                      << "";
        QTest::newRow("single quote") << "/opt/a'b/moku-mcp"
                                      << "";
        QTest::newRow("backslash") << "/opt/a\\b/moku-mcp"
                                   << "";
        // In a unit file the text after the line feed would be read as a directive of its own.
        QTest::newRow("line feed") << "/opt/a\nExecStartPre=/bin/sh/moku-mcp"
                                   << "";
        QTest::newRow("tab") << "/opt/a\tb/moku-mcp"
                             << "";
        QTest::newRow("DEL") << "/opt/a\x7f/moku-mcp"
                             << "";
        // Half of a surrogate pair has no valid UTF-8 form. A string literal can't name it, so the
        // row is put together from a QChar.
        QTest::newRow("lone surrogate")
            << QStringLiteral("/opt/") + QChar(0xd800) + QStringLiteral("/moku-mcp") << "";
    }
    void quotedExecutable()
    {
        QFETCH(QString, path);
        QFETCH(QString, quoted);
        const std::optional<QString> result = systemdUnitFile::quotedExecutable(path);
        // Compares optionals, so a refused path must give nullopt; an optional holding an empty
        // string would fail.
        QCOMPARE(result, quoted.isEmpty() ? std::nullopt : std::optional<QString>(quoted));
    }
};

// The .moc include below is needed because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_GUILESS_MAIN(TestSystemdUnits)
#include "tst_systemdunits.moc"
