// Pairing links as text: what is accepted, what is rejected and how, and how a
// rejected link is shown.

#include "pairing/PairingLink.h"

#include <QTest>

using Kind = ParsedPairingLink::Kind;

// Checks how parsePairingLink() sorts text into kinds and reads three values from it, and how
// pairingLinkForDisplay() hides values before a link is shown. Text that is no valid URL, or whose
// scheme or host is not exactly vyre and activate, is NotOurs; a link that passes this but has a
// missing or unusable value is Incomplete. The display function takes the text as it stands,
// broken links included, so its rows do not depend on what the parser accepts.
class TestPairingLink : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("txn");

        auto accepted = [](const char *name, const QString &link, const QString &token,
                           const QString &device, const QString &txn) {
            QTest::newRow(name) << link << int(Kind::Accepted) << token << device << txn;
        };
        // Expects all three values empty, so a rejected link must not hand out what was read
        // before the fault: "txn missing" has a good token and device, yet neither may come back.
        auto rejected = [](const char *name, const QString &link, Kind kind) {
            QTest::newRow(name) << link << int(kind) << QString() << QString() << QString();
        };

        accepted("plain", "vyre://activate?token=T1&device=D1&txn=X1", "T1", "D1", "X1");
        accepted("other order, other item among them",
                 "vyre://activate?txn=X1&extra=1&device=D1&token=T1", "T1", "D1", "X1");
        accepted("path ignored", "vyre://activate/some/path?token=T&device=D&txn=X", "T", "D", "X");
        // The token in the fragment must not replace the T from the query.
        accepted("user, port and fragment ignored",
                 "vyre://me@activate:8080/?token=T&device=D&txn=X#token=F", "T", "D", "X");
        // An equals sign makes a value present even if nothing follows it; "token" alone, further
        // down, is Incomplete.
        accepted("empty values", "vyre://activate?token=&device=&txn=", "", "", "");
        accepted("first of two valued tokens", "vyre://activate?token=A&token=B&device=D&txn=X",
                 "A", "D", "X");
        // Items are split before they are decoded, so %3D%26 can become "=&" without starting a
        // new item. The plus is not read as a space, as form decoding would do, and %E2%9C%93 is
        // the UTF-8 form of U+2713.
        accepted("percent-decoding, plus stays plus",
                 "vyre://activate?token=a%20b+c&device=%E2%9C%93&txn=%3D%26", "a b+c",
                 QString(QChar(0x2713)), "=&");
        // %74 is "t" and %65 is "e": names are compared after decoding.
        accepted("percent-encoded names", "vyre://activate?%74oken=T&devic%65=D&txn=X", "T", "D",
                 "X");
        accepted("value split at the first equals sign only",
                 "vyre://activate?token=a=b&device=D&txn=X?y", "a=b", "D", "X?y");
        accepted("empty items skipped", "vyre://activate?&&token=T&&device=D&txn=X&", "T", "D",
                 "X");
        // %EF%BB%BF is U+FEFF, which a decoder that strips a leading byte-order mark would drop,
        // leaving just "T".
        accepted("byte-order mark kept", "vyre://activate?token=%EF%BB%BFT&device=D&txn=X",
                 QString(QChar(0xFEFF)) + u'T', "D", "X");

        rejected("token without equals sign", "vyre://activate?token&device=D&txn=X",
                 Kind::Incomplete);
        // The first token item counts even when it is bare; the parser does not go on to look for
        // a better one.
        rejected("first token without equals sign decides",
                 "vyre://activate?token&token=T&device=D&txn=X", Kind::Incomplete);
        rejected("device missing", "vyre://activate?token=T&txn=X", Kind::Incomplete);
        rejected("txn missing", "vyre://activate?token=T&device=D", Kind::Incomplete);
        rejected("names are case-sensitive", "vyre://activate?Token=T&device=D&txn=X",
                 Kind::Incomplete);
        rejected("no query", "vyre://activate", Kind::Incomplete);
        rejected("empty query", "vyre://activate?", Kind::Incomplete);
        rejected("items only in the fragment", "vyre://activate#token=T&device=D&txn=X",
                 Kind::Incomplete);
        // The escape is well formed, so the text is still a URL and the link is Incomplete. A raw
        // NUL character, below, makes it NotOurs.
        rejected("value decodes to a NUL", "vyre://activate?token=a%00b&device=D&txn=X",
                 Kind::Incomplete);
        rejected("value decodes to bytes that are not UTF-8",
                 "vyre://activate?token=T&device=%FF&txn=X", Kind::Incomplete);
        rejected("token that reads as an option",
                 "vyre://activate?token=--server%3Dhttps://evil.example&device=D&txn=X",
                 Kind::Incomplete);
        // %2D is a dash, so the check for a leading dash has to come after decoding.
        rejected("token that reads as a short option, encoded",
                 "vyre://activate?token=%2Dv&device=D&txn=X", Kind::Incomplete);
        // Only the first character of the token matters, and device and txn may begin with a dash.
        accepted("a dash later in the token is kept", "vyre://activate?token=a-b&device=-D&txn=-X",
                 "a-b", "-D", "-X");
        // These three bytes would spell U+D800, a lone surrogate, which UTF-8 does not allow.
        rejected("value decodes to an encoded surrogate",
                 "vyre://activate?token=T&device=D&txn=%ED%A0%80", Kind::Incomplete);

        rejected("other host", "vyre://pair?token=T&device=D&txn=X", Kind::NotOurs);
        // QUrl turns scheme and host into lower case, so this row and the next need a comparison
        // with the text as written.
        rejected("host case is kept", "vyre://Activate?token=T&device=D&txn=X", Kind::NotOurs);
        rejected("scheme case is kept", "VYRE://activate?token=T&device=D&txn=X", Kind::NotOurs);
        rejected("other scheme", "https://activate?token=T&device=D&txn=X", Kind::NotOurs);
        // Without the two slashes "activate" is a path and the URL has no host.
        rejected("no slashes, no host", "vyre:activate?token=T&device=D&txn=X", Kind::NotOurs);
        rejected("empty host", "vyre:///activate?token=T&device=D&txn=X", Kind::NotOurs);
        // %61 is "a", but the host is not decoded before the comparison, unlike the item names.
        rejected("host percent-encoded as written", "vyre://%61ctivate?token=T&device=D&txn=X",
                 Kind::NotOurs);
        rejected("no scheme", "//activate?token=T&device=D&txn=X", Kind::NotOurs);
        rejected("empty text", "", Kind::NotOurs);
        rejected("not a URL: space", "vyre://activate?token=a b&device=D&txn=X", Kind::NotOurs);
        rejected("not a URL: broken escape", "vyre://activate?token=%zz&device=D&txn=X",
                 Kind::NotOurs);
        rejected("not a URL: surrounding white space", " vyre://activate?token=T&device=D&txn=X",
                 Kind::NotOurs);
        rejected("not a URL: non-ASCII", "vyre://activate?token=\u00e9&device=D&txn=X",
                 Kind::NotOurs);
        // The NUL is appended as a QChar because a string made from a C literal would end there.
        rejected("not a URL: NUL character",
                 QStringLiteral("vyre://activate?token=T&device=D&txn=X") + QChar(0),
                 Kind::NotOurs);
        // An unpaired surrogate must not turn into a "?" on the way to bytes.
        rejected("not a URL: unpaired surrogate",
                 QStringLiteral("vyre://activate") + QChar(0xD800) + "token=T&device=D&txn=X",
                 Kind::NotOurs);
    }

    void parse()
    {
        QFETCH(QString, link);
        QFETCH(int, kind);
        QFETCH(QString, token);
        QFETCH(QString, device);
        QFETCH(QString, txn);
        const ParsedPairingLink parsed = parsePairingLink(link);
        QCOMPARE(int(parsed.kind), kind);
        // Compared for rejected links too, where the values must be empty.
        QCOMPARE(parsed.values, (PairingLinkValues{token, device, txn}));
    }

    void display_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("shown");

        // Our own scheme: no value is shown, however the link is spelt.
        QTest::newRow("every value hidden, keys kept")
            << "vyre://pair?token=s3cret&device=D&txn=X"
            << "vyre://pair?token=REDACTED&device=REDACTED&txn=REDACTED";
        // The space is dropped from the shown name, here and in the next row.
        QTest::newRow("space after the name") << "vyre://activate?token =S"
                                              << "vyre://activate?token=REDACTED";
        QTest::newRow("space before the name") << "vyre://activate? token=S"
                                               << "vyre://activate?token=REDACTED";
        QTest::newRow("semicolon for the question mark") << "vyre://activate;token=S"
                                                         << "vyre://activate;token=REDACTED";
        // A name that is not a plain word could itself carry something private, so an ellipsis
        // (U+2026) stands in for it.
        QTest::newRow("scheme in capitals, encoded name")
            << "VYRE://activate?%74oken=S&device=D"
            << "VYRE://activate?\u2026=REDACTED&device=REDACTED";
        // A bare item has no equals sign to mark a value, so it is kept only if it is a plain
        // word, as txn is.
        QTest::newRow("a bare item that is not a plain word")
            << "vyre://activate?c2VjcmV0LXRva2VuLXZhbHVl&txn"
            << "vyre://activate?\u2026&txn";
        // The space ends the part shown as written; the rest up to the equals sign becomes the
        // ellipsis.
        QTest::newRow("path stops at the first unusual character")
            << "vyre://activate token=S"
            << "vyre://activate\u2026=REDACTED";
        // Hiding must not depend on a valid URL: the value runs to the next "&", across the space
        // and the broken escape.
        QTest::newRow("not a URL") << "vyre://pair?token=my secret%zz&device=D"
                                   << "vyre://pair?token=REDACTED&device=REDACTED";
        QTest::newRow("in the fragment") << "vyre://pair#token=abc"
                                         << "vyre://pair#token=REDACTED";
        // The second question mark splits again, giving token=a, b=c and the bare d, so both
        // values are hidden and d stays.
        QTest::newRow("question mark inside the value")
            << "vyre://pair?token=a?b=c&d"
            << "vyre://pair?token=REDACTED?b=REDACTED&d";
        QTest::newRow("empty or absent value kept") << "vyre://pair?token=&token"
                                                    << "vyre://pair?token=&token";
        QTest::newRow("no query") << "vyre://pair/token"
                                  << "vyre://pair/token";

        // Other text: only token values are hidden.
        QTest::newRow("every token item, any case, encoded name")
            << "https://h/?Token=a&x=1&%74OKEN=b&token=c"
            << "https://h/?Token=REDACTED&x=1&%74OKEN=REDACTED&token=REDACTED";
        QTest::newRow("up to the fragment, which is split too")
            << "https://h/pair?token=abc#frag&token=def"
            << "https://h/pair?token=REDACTED#frag&token=REDACTED";
        // The whole decoded name must be "token"; a NUL in the middle makes it another name.
        QTest::newRow("similar names kept") << "https://h/?tokens=a&xtoken=b&tok%00en=c"
                                            << "https://h/?tokens=a&xtoken=b&tok%00en=c";
        // The scheme has to match in full, not just begin with "vyre", and this token=a is part of
        // the path.
        QTest::newRow("another scheme, no query") << "vyrex://pair/token=a"
                                                  << "vyrex://pair/token=a";
        QTest::newRow("empty") << ""
                               << "";
    }

    void display()
    {
        QFETCH(QString, link);
        QFETCH(QString, shown);
        QCOMPARE(pairingLinkForDisplay(link), shown);
    }
};

QTEST_GUILESS_MAIN(TestPairingLink)
#include "tst_pairinglink.moc"
