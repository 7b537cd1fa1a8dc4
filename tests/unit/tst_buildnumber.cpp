// The build-number rule, used for the manifest's build and the running one.

#include "updates/BuildNumber.h"

#include <QTest>

#include <limits>
#include <optional>

using MaybeNumber = std::optional<qint64>;

// Checks parseBuildNumber() against a table of texts, each paired with the 64-bit number expected
// or with an empty optional for a refusal. Qt Test calls parse_data() first to build the rows,
// then parse() once per row, so a new case needs only a new row. The accepted rows are ASCII
// digits with at most one leading sign; the refused ones cover range overflow, blanks, other
// notations and digits of other scripts.
class TestBuildNumber : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        // An empty optional means refused and differs from MaybeNumber(0), so unreadable text
        // cannot pass as build zero.
        QTest::addColumn<MaybeNumber>("expected");

        constexpr qint64 max = std::numeric_limits<qint64>::max();
        constexpr qint64 min = std::numeric_limits<qint64>::min();

        QTest::newRow("plain") << QStringLiteral("42") << MaybeNumber(42);
        QTest::newRow("zero") << QStringLiteral("0") << MaybeNumber(0);
        // Decimal despite the zeros: 0041 is 41, where an octal reading would give 33.
        QTest::newRow("leading zeros") << QStringLiteral("0041") << MaybeNumber(41);
        // Longer than the 19 digits of the largest value, yet accepted: the limit is on the
        // number, not on the length of its text.
        QTest::newRow("many leading zeros")
            << QStringLiteral("000000000000000000000000000042") << MaybeNumber(42);
        QTest::newRow("plus sign") << QStringLiteral("+43") << MaybeNumber(43);
        QTest::newRow("minus sign") << QStringLiteral("-3") << MaybeNumber(-3);
        QTest::newRow("minus zero") << QStringLiteral("-0") << MaybeNumber(0);
        QTest::newRow("largest") << QStringLiteral("9223372036854775807") << MaybeNumber(max);
        QTest::newRow("largest with plus and zeros")
            << QStringLiteral("+009223372036854775807") << MaybeNumber(max);
        // The magnitude is one more than max, so reading it as a positive qint64 and negating
        // afterwards would lose this value.
        QTest::newRow("smallest") << QStringLiteral("-9223372036854775808") << MaybeNumber(min);
        QTest::newRow("smallest with zeros")
            << QStringLiteral("-0009223372036854775808") << MaybeNumber(min);

        QTest::newRow("one past largest") << QStringLiteral("9223372036854775808") << MaybeNumber();
        QTest::newRow("one past smallest")
            << QStringLiteral("-9223372036854775809") << MaybeNumber();
        // Too large even for an unsigned 64-bit integer, which the 9223372036854775808 above still
        // fits.
        QTest::newRow("far too large") << QStringLiteral("99999999999999999999") << MaybeNumber();
        QTest::newRow("empty") << QString() << MaybeNumber();
        QTest::newRow("sign only +") << QStringLiteral("+") << MaybeNumber();
        QTest::newRow("sign only -") << QStringLiteral("-") << MaybeNumber();
        QTest::newRow("two signs") << QStringLiteral("+-1") << MaybeNumber();
        QTest::newRow("double minus") << QStringLiteral("--1") << MaybeNumber();
        QTest::newRow("sign after digits") << QStringLiteral("1-") << MaybeNumber();
        QTest::newRow("leading space") << QStringLiteral(" 42") << MaybeNumber();
        QTest::newRow("trailing space") << QStringLiteral("42 ") << MaybeNumber();
        QTest::newRow("trailing newline") << QStringLiteral("42\n") << MaybeNumber();
        QTest::newRow("space after sign") << QStringLiteral("- 3") << MaybeNumber();
        QTest::newRow("letter suffix") << QStringLiteral("42a") << MaybeNumber();
        QTest::newRow("dotted version") << QStringLiteral("1.2.3") << MaybeNumber();
        QTest::newRow("decimal") << QStringLiteral("42.0") << MaybeNumber();
        QTest::newRow("hex") << QStringLiteral("0x2A") << MaybeNumber();
        QTest::newRow("exponent") << QStringLiteral("1e3") << MaybeNumber();
        QTest::newRow("thousands separator") << QStringLiteral("1,000") << MaybeNumber();
        // Unicode counts these as the digits 4 and 2, so a check such as QChar::isDigit() would
        // let them through.
        QTest::newRow("arabic-indic digits") << QStringLiteral("\u0664\u0662") << MaybeNumber();
        QTest::newRow("fullwidth digits") << QStringLiteral("\uFF14\uFF12") << MaybeNumber();
        QTest::newRow("superscript two") << QStringLiteral("4\u00B2") << MaybeNumber();
        // The literal is split because "\02" would be a single octal escape. The explicit length 3
        // keeps 4, NUL and 2; without it the text would end at the NUL and read as 4.
        QTest::newRow("embedded NUL") << QString::fromUtf8("4\0"
                                                           "2",
                                                           3)
                                      << MaybeNumber();
        QTest::newRow("unicode minus") << QStringLiteral("\u22123") << MaybeNumber();
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(MaybeNumber, expected);
        QCOMPARE(parseBuildNumber(text), expected);
    }
};

QTEST_GUILESS_MAIN(TestBuildNumber)
#include "tst_buildnumber.moc"
