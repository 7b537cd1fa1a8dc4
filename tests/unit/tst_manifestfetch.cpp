// What the update check and its fetch program say to each other: the
// program's command line and its one answer.

#include "updates/ManifestFetch.h"

#include <QTest>

using namespace std::chrono_literals;
using ManifestFetch::Request;
using MaybeBody = std::optional<QByteArray>;
using MaybeRequest = std::optional<Request>;

// Pins the text that passes between the update check and the fetch program: a command line,
// written by arguments() and read by parseArguments(), and an answer, written by encodeBody() or
// encodeFailure() and read by decodeBody() or decodeFailure(). Well-formed cases go through writer
// and reader and must come back equal, while malformed ones must give an empty optional rather
// than a partly read value. Each test runs once for each row of the _data function that shares its
// name, and the column names and types there must match its QFETCH lines.
class TestManifestFetch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void argumentsRoundTrip_data()
    {
        QTest::addColumn<Request>("request");
        const QUrl manifest(QStringLiteral("https://updates.example.com/apps/vyre-p0/runner.json"));
        QTest::newRow("defaults") << Request{manifest, 10s, {}};
        // 300ms would become 0 if it were written in whole seconds, and the space in the path must
        // not split it into two arguments.
        QTest::newRow("trusted file, short timeout")
            << Request{manifest, 300ms, QStringLiteral("/tmp/ca dir/ca.pem")};
        // An address that looks like an option is still the address.
        QTest::newRow("address like an option")
            << Request{QUrl(QStringLiteral("--trust")), 10s, {}};
        // The address is still passed, as an empty last argument after "--", and reads back as an
        // empty QUrl. Leaving "--" out altogether is an error, as in badArguments.
        QTest::newRow("no address") << Request{QUrl(), 10s, {}};
        QTest::newRow("query and IPv6 host")
            << Request{QUrl(QStringLiteral("https://[::1]:8443/m.json?a=1&b=%20")), 1ms, {}};
    }
    void argumentsRoundTrip()
    {
        QFETCH(Request, request);
        const QStringList arguments = ManifestFetch::arguments(request);
        QCOMPARE(ManifestFetch::parseArguments(arguments), MaybeRequest(request));
        // "--" ends the options, so the last argument is the address even when it reads "--trust".
        QCOMPARE(arguments.at(arguments.size() - 2), QStringLiteral("--"));
    }

    void badArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("nothing") << QStringList{};
        QTest::newRow("no address") << QStringList{"--timeout-ms", "10"};
        QTest::newRow("address without --") << QStringList{"https://a.example/m.json"};
        // Nothing may follow the address, not even an option that is valid before it.
        QTest::newRow("after the address") << QStringList{"--", "https://a/m", "--trust", "x"};
        QTest::newRow("zero timeout") << QStringList{"--timeout-ms", "0", "--", "https://a/m"};
        QTest::newRow("negative timeout") << QStringList{"--timeout-ms", "-5", "--", "https://a/m"};
        // Cut down to 32 bits this would be 1215752191, a believable timeout, so it must be
        // refused and not wrapped.
        QTest::newRow("huge timeout")
            << QStringList{"--timeout-ms", "99999999999", "--", "https://a/m"};
        // No trust file is said by leaving the option out, so arguments() must not write "--trust"
        // with an empty value.
        QTest::newRow("empty trust file") << QStringList{"--trust", "", "--", "https://a/m"};
        QTest::newRow("unknown option") << QStringList{"--insecure", "1", "--", "https://a/m"};
        QTest::newRow("option without value") << QStringList{"--timeout-ms"};
    }
    void badArguments()
    {
        QFETCH(QStringList, arguments);
        QCOMPARE(ManifestFetch::parseArguments(arguments), MaybeRequest());
    }

    void decodeBody_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<MaybeBody>("expected");
        const QByteArray manifest = R"({"build":"42","url":"https://dl.example.com/v.zip"})";
        QTest::newRow("body") << ManifestFetch::encodeBody(manifest) << MaybeBody(manifest);
        // An empty body is still an answer: the optional holds an empty array, unlike the empty
        // optional for a failure or no output.
        QTest::newRow("empty body") << ManifestFetch::encodeBody({}) << MaybeBody(QByteArray());
        // The length 6 is given because the text would otherwise end at the NUL.
        QTest::newRow("body with newlines and NUL")
            << ManifestFetch::encodeBody(QByteArray("a\nb\0c\n", 6))
            << MaybeBody(QByteArray("a\nb\0c\n", 6));
        QTest::newRow("failure") << ManifestFetch::encodeFailure(
                                        QStringLiteral("Connection refused"))
                                 << MaybeBody();
        QTest::newRow("nothing") << QByteArray() << MaybeBody();
        QTest::newRow("cut short") << ManifestFetch::encodeBody(manifest).chopped(1) << MaybeBody();
        QTest::newRow("more than announced")
            << ManifestFetch::encodeBody(manifest) + "x" << MaybeBody();
        QTest::newRow("a message before the answer")
            << "warning: something\n" + ManifestFetch::encodeBody(manifest) << MaybeBody();
        QTest::newRow("no newline") << QByteArray("vyre-fetch body 3") << MaybeBody();
        // Three bytes do follow, so only the spelling of the number can be the reason to reject
        // this.
        QTest::newRow("leading zero") << QByteArray("vyre-fetch body 03\nabc") << MaybeBody();
        QTest::newRow("sign") << QByteArray("vyre-fetch body +3\nabc") << MaybeBody();
        QTest::newRow("no number") << QByteArray("vyre-fetch body \n") << MaybeBody();
        // Larger than 18446744073709551615, the 64-bit maximum, so the conversion itself has to
        // fail.
        QTest::newRow("huge number")
            << QByteArray("vyre-fetch body 99999999999999999999\nabc") << MaybeBody();
    }
    void decodeBody()
    {
        QFETCH(QByteArray, output);
        QFETCH(MaybeBody, expected);
        QCOMPARE(ManifestFetch::decodeBody(output), expected);
    }

    void decodeFailure_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::newRow("reason, as the fetch program writes it")
            << ManifestFetch::encodeFailure(QStringLiteral("Connection refused \u2014 host"))
            << std::optional<QString>(QStringLiteral("Connection refused \u2014 host"));
        QTest::newRow("no reason")
            << ManifestFetch::encodeFailure({}) << std::optional<QString>(QString());
        // What counts is how the answer begins, not failure text further on in a body.
        QTest::newRow("a body is no failure")
            << ManifestFetch::encodeBody("vyre-fetch failed\n") << std::optional<QString>();
        QTest::newRow("nothing") << QByteArray() << std::optional<QString>();
    }
    void decodeFailure()
    {
        QFETCH(QByteArray, output);
        QFETCH(std::optional<QString>, expected);
        QCOMPARE(ManifestFetch::decodeFailure(output), expected);
    }
};

// The .moc file is included below because the Q_OBJECT class is declared in this source file and
// not in a header.
QTEST_GUILESS_MAIN(TestManifestFetch)
#include "tst_manifestfetch.moc"
