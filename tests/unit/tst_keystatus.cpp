// The key-status line from runner-status output text, and the strict JSON
// recogniser it relies on.

#include "core/StrictJson.h"
#include "runner/KeyStatusProbe.h"

#include <QJsonDocument>
#include <QTest>

namespace {

// Checks the one-line key status made from runner output, and the strict JSON recogniser, each
// with a table of rows. The expected line depends on two numbers: the usable count u and the
// number p of providers whose `capsule_present` is true. With p at 0 the keys are not synced yet;
// with u below p the line shows u/p and asks for a re-seal; otherwise it shows u alone. Output
// without one readable strict JSON object gives "status unavailable" instead. The small helpers
// build the expected lines and the commonest input, so the rows show only what differs.
const QString kReseal = QStringLiteral(" usable \u2014 re-seal in the VYRE app");
// Takes the number as text, so the rows at the 64-bit limits compare digit by digit with no
// conversion in the test itself.
QString usable(const char *u)
{
    return QStringLiteral("Key: ") + QLatin1String(u) + QStringLiteral(" usable");
}
// reseal("1", "3") gives "Key: 1/3 usable" followed by the re-seal hint.
QString reseal(const char *u, const char *p)
{
    return QStringLiteral("Key: ") + QLatin1String(u) + QStringLiteral("/") + QLatin1String(p) +
           kReseal;
}
/// An object with `usable_key_count` written as `count` and one present provider.
QString onePresent(const char *count)
{
    // The count is inserted raw, without quotes, so a caller can pass a number, a quoted text or a
    // malformed token. With one provider present, a count read as 0 shows up as "0/1" and a count
    // of 1 or more as usable.
    return QStringLiteral(R"({"usable_key_count":%1,"providers":[{"capsule_present":true}]})")
        .arg(QLatin1String(count));
}

} // namespace

class TestKeyStatus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fromText_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("line");
        const QString twoPresent =
            QStringLiteral(R"([{"capsule_present":true},{"capsule_present":true}])");
        const QString unavailable = QStringLiteral("Key: status unavailable");
        const QString notSynced = QStringLiteral("Key: not synced yet");

        // Counting.
        QTest::newRow("log line, object, newline")
            << QStringLiteral("moku-mcp runner-status\n{\"usable_key_count\":2,\"providers\":%1}\n")
                   .arg(twoPresent)
            << usable("2");
        // A surplus is no error: 3 is not below 2, and the line shows the usable count without
        // capping it at the number present.
        QTest::newRow("more usable than present")
            << QStringLiteral(R"({"usable_key_count":3,"providers":%1})").arg(twoPresent)
            << usable("3");
        QTest::newRow("fewer usable than present")
            << QStringLiteral(
                   R"({"usable_key_count":1,"providers":[{"capsule_present":true},{"capsule_present":true},{"capsule_present":true}]})")
            << reseal("1", "3");
        // A missing count reads as 0, which is below the 2 present.
        QTest::newRow("no usable count")
            << QStringLiteral(R"({"providers":%1})").arg(twoPresent) << reseal("0", "2");
        // Negative counts are shown as they are, not raised to 0.
        QTest::newRow("negative usable count") << onePresent("-1") << reseal("-1", "1");
        // A false value and a missing member both leave the provider out, so p is 1 of three.
        QTest::newRow("only true counts")
            << QStringLiteral(
                   R"({"usable_key_count":0,"providers":[{"capsule_present":true},{"capsule_present":false},{"name":"x"}]})")
            << reseal("0", "1");
        QTest::newRow("capsule_present as text")
            << QStringLiteral(
                   R"({"usable_key_count":0,"providers":[{"capsule_present":"true"},{"capsule_present":true}]})")
            << reseal("0", "1");
        // Only the JSON literal true counts. The number 1 does not, which leaves p at 0.
        QTest::newRow("capsule_present as number")
            << QStringLiteral(R"({"usable_key_count":0,"providers":[{"capsule_present":1}]})")
            << notSynced;
        // With no provider present the usable count no longer matters: 5 still gives "not synced
        // yet".
        QTest::newRow("empty providers")
            << QStringLiteral(R"({"usable_key_count":5,"providers":[]})") << notSynced;
        QTest::newRow("missing providers")
            << QStringLiteral(R"({"usable_key_count":5})") << notSynced;
        QTest::newRow("providers not an array")
            << QStringLiteral(R"({"usable_key_count":5,"providers":{"capsule_present":true}})")
            << notSynced;
        QTest::newRow("a provider that is null")
            << QStringLiteral(R"({"usable_key_count":5,"providers":[null]})") << notSynced;
        // A single element that is no object voids the whole array. Skipping just that element
        // would leave p at 1 and give "Key: 5 usable".
        QTest::newRow("one element not an object")
            << QStringLiteral(R"({"usable_key_count":5,"providers":[{"capsule_present":true},3]})")
            << notSynced;
        // Were the first member taken, the count would be 0 and the line "0/1" with the re-seal
        // hint.
        QTest::newRow("duplicate member: the last one counts")
            << QStringLiteral(
                   R"({"usable_key_count":0,"usable_key_count":1,"providers":[{"capsule_present":true}]})")
            << usable("1");
        QTest::newRow("other members and nesting ignored")
            << QStringLiteral("{\"watch_dir\":\"/a \\\"b\\\" "
                              "\\u00e9\",\"x\":{\"y\":[1,{}]},\"usable_key_count\":1,"
                              "\"providers\":[{\"capsule_present\":true,\"extra\":[]}]}")
            << usable("1");

        // Reading usable_key_count.
        QTest::newRow("2.0 reads as 2") << onePresent("2.0") << usable("2");
        // What matters is whether the value is whole, not how it is written: 1e2 is 100 and 100E-2
        // is 1.
        QTest::newRow("exponent 1e2") << onePresent("1e2") << usable("100");
        QTest::newRow("exponent 100E-2") << onePresent("100E-2") << usable("1");
        QTest::newRow("-0") << onePresent("-0") << reseal("0", "1");
        // A fraction is neither cut nor rounded: 2.5 becomes 0, not 2 or 3.
        QTest::newRow("2.5 reads as 0") << onePresent("2.5") << reseal("0", "1");
        QTest::newRow("text reads as 0") << onePresent("\"2\"") << reseal("0", "1");
        QTest::newRow("true reads as 0") << onePresent("true") << reseal("0", "1");
        QTest::newRow("null reads as 0") << onePresent("null") << reseal("0", "1");
        // Must be read as an integer: as a double it would round up to 2^63, which is out of range
        // and would read as 0.
        QTest::newRow("largest 64-bit integer")
            << onePresent("9223372036854775807") << usable("9223372036854775807");
        QTest::newRow("smallest 64-bit integer")
            << onePresent("-9223372036854775808") << reseal("-9223372036854775808", "1");
        // This is 2^53 + 1, the first positive integer a double cannot hold; a detour through
        // double would show a final 2 instead of 3.
        QTest::newRow("integer above 2^53 stays exact")
            << onePresent("9007199254740993") << usable("9007199254740993");
        QTest::newRow("2^63 out of range") << onePresent("9223372036854775808") << reseal("0", "1");
        // Too small for a 64-bit integer, so it is read as a double, and the nearest double is
        // exactly -2^63, which fits again. The positive side has no such luck, since 2^63 itself
        // does not fit.
        QTest::newRow("just below -2^63 rounds to -2^63")
            << onePresent("-9223372036854775809") << reseal("-9223372036854775808", "1");
        QTest::newRow("far below -2^63 out of range") << onePresent("-1e19") << reseal("0", "1");
        QTest::newRow("huge integral double out of range")
            << onePresent("1.5e300") << reseal("0", "1");
        // The fraction makes it a double, which rounds up to 2^63 and drops out of range, although
        // the same digits without ".0" are accepted above.
        QTest::newRow("double beyond 2^63 written with a fraction")
            << onePresent("9223372036854775807.0") << reseal("0", "1");
        // A number beyond the range of a double is refused by the parser.
        QTest::newRow("1e400") << onePresent("1e400") << unavailable;

        // Finding the object.
        QTest::newRow("empty") << QString() << unavailable;
        QTest::newRow("no brace") << QStringLiteral("runner not paired\n") << unavailable;
        QTest::newRow("no closing brace")
            << QStringLiteral("{\"usable_key_count\":1") << unavailable;
        QTest::newRow("no opening brace")
            << QStringLiteral("\"usable_key_count\":1}") << unavailable;
        // Both braces occur, but no closing one follows the opening one, so there is no object to
        // cut out.
        QTest::newRow("closing brace only before the opening one")
            << QStringLiteral("} log\n{\"usable_key_count\":1") << unavailable;
        // Both objects lie between the first `{` and the last `}`, and two values side by side are
        // not one JSON text; neither is picked.
        QTest::newRow("two objects")
            << onePresent("1") + QStringLiteral("\n") + onePresent("1") << unavailable;
        QTest::newRow("brace in a log line after the object")
            << onePresent("1") + QStringLiteral("\ndone {ok}\n") << unavailable;
        // The brace inside the note must not end the object, and the log text before and after it
        // is ignored.
        QTest::newRow("braces inside strings are part of the object")
            << QStringLiteral("log: {\"note\":\"a } b\",\"usable_key_count\":1,"
                              "\"providers\":[{\"capsule_present\":true}]} tail")
            << usable("1");
        // Readable but without providers, so it is "not synced yet" rather than unavailable.
        QTest::newRow("empty object") << QStringLiteral("{}") << notSynced;

        // Only strict JSON.
        QTest::newRow("bare fraction .5") << onePresent(".5") << unavailable;
        QTest::newRow("fraction without digits 1.") << onePresent("1.") << unavailable;
        QTest::newRow("leading zero") << onePresent("01") << unavailable;
        QTest::newRow("plus sign") << onePresent("+1") << unavailable;
        // Compare the quoted "2" above: valid JSON with an unsuitable value reads as 0, while a
        // token outside the grammar makes the whole status unavailable.
        QTest::newRow("NaN") << onePresent("NaN") << unavailable;
        QTest::newRow("Infinity") << onePresent("Infinity") << unavailable;
        QTest::newRow("hex") << onePresent("0x1") << unavailable;
        QTest::newRow("trailing comma")
            << QStringLiteral(R"({"usable_key_count":1,"providers":[{"capsule_present":true}],})")
            << unavailable;
        QTest::newRow("comment")
            << QStringLiteral(
                   R"({/* keys */"usable_key_count":1,"providers":[{"capsule_present":true}]})")
            << unavailable;
        QTest::newRow("single quotes") << QStringLiteral("{'usable_key_count':1}") << unavailable;
        // The C++ escape puts a real tab byte into the text; JSON allows it in a string only in
        // escaped form.
        QTest::newRow("raw tab in a string")
            << QStringLiteral("{\"note\":\"a\tb\",\"providers\":[{\"capsule_present\":true}]}")
            << unavailable;
        QTest::newRow("raw line feed in a string")
            << QStringLiteral("{\"note\":\"a\nb\",\"providers\":[{\"capsule_present\":true}]}")
            << unavailable;
        // In a raw literal the backslash reaches the parser, which has no `\x` escape to match it.
        QTest::newRow("unknown escape")
            << QStringLiteral(R"({"note":"\x41","providers":[{"capsule_present":true}]})")
            << unavailable;
        QTest::newRow("short unicode escape")
            << QStringLiteral(R"({"note":"\u41","providers":[{"capsule_present":true}]})")
            << unavailable;
        QTest::newRow("form feed between tokens")
            << QStringLiteral("{\"providers\":\f[{\"capsule_present\":true}]}") << unavailable;
        // If NUL passed as whitespace, this would be an object with empty providers and give "not
        // synced yet".
        QTest::newRow("NUL between tokens")
            << QStringLiteral("{\"providers\":") + QChar(0) + QStringLiteral("[]}") << unavailable;
        QTest::newRow("all four whitespace characters")
            << QStringLiteral("{ \t\r\n\"usable_key_count\" \t:\r\n1,\"providers\":[ "
                              "{\"capsule_present\" : true} ] }")
            << usable("1");
    }
    void fromText()
    {
        QFETCH(QString, output);
        QFETCH(QString, line);
        QCOMPARE(keyStatusFromText(output), line);
        // A successful run must give the same line as its bare text, so each row covers both entry
        // points.
        QCOMPARE(keyStatusFromOutput(ToolResult::success(output)), line);
    }

    void failedRunIsUnavailable()
    {
        // Even when the failed run printed a readable object.
        const ToolResult failed = ToolResult::failure({kMokuMcpEnvDomain, 1, onePresent("1")});
        QCOMPARE(keyStatusFromOutput(failed), QStringLiteral("Key: status unavailable"));
    }

    void strictJson_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("strict");
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("whitespace only") << QByteArray(" \n") << false;
        QTest::newRow("scalar at top level") << QByteArray(" 12 ") << true;
        QTest::newRow("text at top level") << QByteArray("\"x\"") << true;
        QTest::newRow("literals") << QByteArray("[true,false,null]") << true;
        QTest::newRow("misspelt literal") << QByteArray("[tru]") << false;
        // The input ends inside the literal, so matching must stop at the end of the text.
        QTest::newRow("literal cut short") << QByteArray("nul") << false;
        QTest::newRow("numbers") << QByteArray("[0,-0,1.5,-2e10,3E+2,4e-2,0.0]") << true;
        QTest::newRow("lone minus") << QByteArray("[-]") << false;
        QTest::newRow("exponent without digits") << QByteArray("[1e]") << false;
        QTest::newRow("exponent sign without digits") << QByteArray("[1e+]") << false;
        QTest::newRow("missing comma") << QByteArray("[1 2]") << false;
        QTest::newRow("missing colon") << QByteArray("{\"a\" 1}") << false;
        QTest::newRow("number as a name") << QByteArray("{1:2}") << false;
        QTest::newRow("unclosed array") << QByteArray("[1,2") << false;
        QTest::newRow("unclosed string") << QByteArray("\"abc") << false;
        // The backslash is the last byte, so there is no escape character left to read.
        QTest::newRow("escape at the end") << QByteArray("\"abc\\") << false;
        QTest::newRow("all simple escapes") << QByteArray("\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"") << true;
        QTest::newRow("unicode escape") << QByteArray(R"("\u00e9\uD83D\uDE00")") << true;
        QTest::newRow("bad hex digit") << QByteArray(R"("\u12G4")") << false;
        // DEL is allowed: only bytes below 0x20 are barred from strings, and the next row tests
        // 0x1f, the highest of them.
        QTest::newRow("DEL and UTF-8 in a string") << QByteArray("\"\x7f \xc3\xa9\"") << true;
        QTest::newRow("control character in a string") << QByteArray("\"\x1f\"") << false;
        QTest::newRow("trailing garbage") << QByteArray("{} x") << false;
        // Exactly the limit passes and one more level fails. strictJson() also gives this row to
        // Qt's parser, so the limit cannot be raised beyond the depth Qt accepts.
        QTest::newRow("nested to the limit")
            << QByteArray(kStrictJsonMaxDepth, '[') + QByteArray(kStrictJsonMaxDepth, ']') << true;
        QTest::newRow("nested past the limit")
            << QByteArray(kStrictJsonMaxDepth + 1, '[') + QByteArray(kStrictJsonMaxDepth + 1, ']')
            << false;
    }
    void strictJson()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, strict);
        QCOMPARE(isStrictJsonText(json), strict);
        // What the recogniser passes, Qt's parser reads (Qt takes only arrays
        // and objects at the top level).
        if (strict && (json.trimmed().startsWith('{') || json.trimmed().startsWith('['))) {
            QJsonParseError error;
            QJsonDocument::fromJson(json, &error);
            // Compared as text with a default-constructed error, which means no error, so a
            // failure prints Qt's message. The check goes one way: nothing is asked of Qt about
            // texts the recogniser refuses.
            QCOMPARE(error.errorString(), QJsonParseError().errorString());
        }
    }
};

QTEST_GUILESS_MAIN(TestKeyStatus)
#include "tst_keystatus.moc"
