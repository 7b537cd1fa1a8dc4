// Text from the tool on its way to a terminal: what could drive the terminal
// is removed, everything else kept.

#include "core/TerminalText.h"

#include <QTest>

// Table-driven check of withoutTerminalControls: strip_data pairs each input with the exact text
// expected back, and Qt Test runs strip once per row. The _data suffix is what ties the two slots
// together, so they must be renamed as a pair.
class TestTerminalText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void strip_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        auto row = [](const char *name, const QString &in, const QString &out) {
            QTest::newRow(name) << in << out;
        };
        row("plain text, tabs and line feeds kept", u"Paired ✓ — a\tb\nc 😀"_qs,
            u"Paired ✓ — a\tb\nc 😀"_qs);
        row("colour (CSI)", u"\x1b[1;31mred\x1b[0m"_qs, u"red"_qs);
        row("clear screen and cursor moves", u"a\x1b[2J\x1b[H\x1b[10;20Hb"_qs, u"ab"_qs);
        row("private CSI", u"\x1b[?1049hx"_qs, u"x"_qs);
        row("title (OSC) ended by BEL", u"\x1b]0;owned\x07ok"_qs, u"ok"_qs);
        row("hyperlink (OSC) ended by ST", u"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\"_qs,
            u"link"_qs);
        row("DCS", u"\x1bPq#0;2;0;0;0\x1b\\after"_qs, u"after"_qs);
        row("8-bit CSI and OSC", u"\u009b31mx\u009d0;t\u0007y"_qs, u"xy"_qs);
        // The literal is split because a hex escape takes every hex digit after it: "\x1bc" would
        // be the single character U+01BC, not ESC and c.
        row("two-character escape",
            u"\x1b"
            "cz\x1b(Bw"_qs,
            u"zw"_qs);
        row("carriage return, backspace, bell, DEL",
            u"a\rb\bc\x07"
            "d\x7f"_qs,
            u"abcd"_qs);
        row("escape at the end", u"text\x1b"_qs, u"text"_qs);
        row("unterminated OSC swallows the rest", u"a\x1b]0;never"_qs, u"a"_qs);
        // A line feed ends an unfinished CSI and is itself kept, while the unfinished OSC above
        // runs to the end.
        row("CSI cut by a line feed", u"\x1b[31\nnext"_qs, u"\nnext"_qs);
    }
    void strip()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(withoutTerminalControls(in), out);
    }
};

QTEST_APPLESS_MAIN(TestTerminalText)
#include "tst_terminaltext.moc"
