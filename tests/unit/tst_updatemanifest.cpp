// The pure half of the update check: manifest decoding, judging a fetched
// body against the running build, the download offer's URL rule and the
// manifest's address.

#include "updates/BuildNumber.h"
#include "updates/DownloadUrl.h"
#include "updates/ManifestAddress.h"
#include "updates/UpdateChecker.h"

#include <QTest>

#include <limits>

using Manifest = UpdateChecker::Manifest;
using MaybeManifest = std::optional<Manifest>;

namespace {

// Expected when there is no body or it doesn't decode as a manifest. The other two texts need a
// decoded manifest.
const QString kOffline = QStringLiteral("couldn't check (offline?)");
const QString kUpToDate = QStringLiteral("up to date");
const QString kUnreadable = QStringLiteral("manifest unreadable");

// Writes both values as JSON strings without escaping, so they must not contain quotes or
// backslashes. Rows that need another JSON type spell out their body by hand.
QByteArray manifestJson(const char *build, const char *url = "https://dl.example.com/vyre.zip")
{
    return QByteArray("{\"build\":\"") + build + "\",\"url\":\"" + url + "\"}";
}

} // namespace

// Follows an update manifest from bytes to a decision, without any network access.
// Manifest::decode() turns a body into two strings, UpdateChecker::judge() compares the build with
// the running one and decides on an offer and a status text, and parseDownloadUrl() is the rule
// for which addresses may be opened. The manifest's own address is tested apart from these, first
// for given hosts and then for the host and build number this build was configured with.
class TestUpdateManifest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decode_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<MaybeManifest>("expected");

        // Shared result of the rows that write the same manifest in different ways.
        const Manifest m{QStringLiteral("42"), QStringLiteral("https://dl.example.com/v.zip")};
        QTest::newRow("both strings")
            << QByteArray("{\"build\":\"42\",\"url\":\"https://dl.example.com/v.zip\"}")
            << MaybeManifest(m);
        QTest::newRow("other keys ignored")
            << QByteArray("{\"notes\":[1,{\"a\":null}],\"build\":\"42\",\"url\":\"https://"
                          "dl.example.com/v.zip\",\"size\":7}")
            << MaybeManifest(m);
        QTest::newRow("whitespace around")
            << QByteArray(
                   " \n{ \"url\" : \"https://dl.example.com/v.zip\" , \"build\" : \"42\" }\n")
            << MaybeManifest(m);
        QTest::newRow("escapes decoded")
            << QByteArray(
                   "{\"build\":\"\\u0034\\u0032\",\"url\":\"https:\\/\\/dl.example.com\\/v.zip\"}")
            << MaybeManifest(m);
        // Decoding checks types, not meaning: spaces, a dotted version and an empty address all
        // pass. Judging the values comes later, in judge().
        QTest::newRow("any strings are kept as written")
            << QByteArray("{\"build\":\" 1.2.3 \",\"url\":\"\"}")
            << MaybeManifest(Manifest{QStringLiteral(" 1.2.3 "), QString()});
        QTest::newRow("non-ASCII text")
            << QByteArray("{\"build\":\"\xE2\x9C\x93\",\"url\":\"x\"}")
            << MaybeManifest(Manifest{QStringLiteral("\u2713"), QStringLiteral("x")});

        // A number is not converted to text. The same holds for the other types below: a wrong
        // type in either field refuses the whole manifest.
        QTest::newRow("build is a number")
            << QByteArray("{\"build\":42,\"url\":\"https://dl.example.com/v.zip\"}")
            << MaybeManifest();
        QTest::newRow("url is a number")
            << QByteArray("{\"build\":\"42\",\"url\":7}") << MaybeManifest();
        QTest::newRow("build is null")
            << QByteArray("{\"build\":null,\"url\":\"https://dl.example.com/v.zip\"}")
            << MaybeManifest();
        QTest::newRow("build is an array")
            << QByteArray("{\"build\":[\"42\"],\"url\":\"https://dl.example.com/v.zip\"}")
            << MaybeManifest();
        QTest::newRow("url is an object")
            << QByteArray("{\"build\":\"42\",\"url\":{\"href\":\"https://dl.example.com\"}}")
            << MaybeManifest();
        QTest::newRow("url is boolean")
            << QByteArray("{\"build\":\"42\",\"url\":true}") << MaybeManifest();
        QTest::newRow("build missing")
            << QByteArray("{\"url\":\"https://dl.example.com/v.zip\"}") << MaybeManifest();
        QTest::newRow("url missing") << QByteArray("{\"build\":\"42\"}") << MaybeManifest();
        // JSON keys are case-sensitive, so both fields count as missing here.
        QTest::newRow("key case differs")
            << QByteArray("{\"Build\":\"42\",\"URL\":\"https://dl.example.com/v.zip\"}")
            << MaybeManifest();
        QTest::newRow("empty object") << QByteArray("{}") << MaybeManifest();
        QTest::newRow("array") << QByteArray("[{\"build\":\"42\",\"url\":\"x\"}]")
                               << MaybeManifest();
        QTest::newRow("bare string") << QByteArray("\"42\"") << MaybeManifest();
        QTest::newRow("empty body") << QByteArray() << MaybeManifest();
        QTest::newRow("html page")
            << QByteArray("<html><body>Not Found</body></html>") << MaybeManifest();
        QTest::newRow("cut off") << QByteArray("{\"build\":\"42\",\"url\":\"https://dl.exa")
                                 << MaybeManifest();
        // A complete object is not enough; anything but whitespace after it refuses the body.
        QTest::newRow("trailing garbage")
            << QByteArray("{\"build\":\"42\",\"url\":\"x\"} trailing") << MaybeManifest();
        // The byte FF can't occur in UTF-8. The body is refused, not decoded with a replacement
        // character.
        QTest::newRow("invalid UTF-8")
            << QByteArray("{\"build\":\"4\xff\",\"url\":\"x\"}") << MaybeManifest();
    }
    void decode()
    {
        QFETCH(QByteArray, body);
        QFETCH(MaybeManifest, expected);
        // Compares the optionals as a whole: a refused body must give nullopt, not a manifest with
        // empty strings.
        QCOMPARE(Manifest::decode(body), expected);
    }

    void judge_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("current");
        QTest::addColumn<QString>("offeredBuild"); // null: no offer
        QTest::addColumn<QString>("status");

        constexpr qint64 max = std::numeric_limits<qint64>::max();
        constexpr qint64 min = std::numeric_limits<qint64>::min();
        // Left null on purpose: judge() uses isNull() to tell "no offer" from an offered text.
        const QString none;

        QTest::newRow("newer build") << manifestJson("42") << qint64(41) << QStringLiteral("42")
                                     << QStringLiteral("update available \u2014 build 42");
        QTest::newRow("same build") << manifestJson("42") << qint64(42) << none << kUpToDate;
        QTest::newRow("older build") << manifestJson("40") << qint64(42) << none << kUpToDate;
        QTest::newRow("leading zeros, same")
            << manifestJson("0042") << qint64(42) << none << kUpToDate;
        // Compared as a number, 42 against 41, but shown and offered as published, with its zeros.
        QTest::newRow("leading zeros, newer: text kept")
            << manifestJson("0042") << qint64(41) << QStringLiteral("0042")
            << QStringLiteral("update available \u2014 build 0042");
        QTest::newRow("plus sign, newer: text kept")
            << manifestJson("+43") << qint64(42) << QStringLiteral("+43")
            << QStringLiteral("update available \u2014 build +43");
        QTest::newRow("negative is a number")
            << manifestJson("-3") << qint64(7) << none << kUpToDate;
        // The sign takes part in the comparison: -3 is greater than -5, so there is an offer.
        QTest::newRow("negative newer than more negative")
            << manifestJson("-3") << qint64(-5) << QStringLiteral("-3")
            << QStringLiteral("update available \u2014 build -3");
        // A running build without a number counts as 0, so any positive build is newer, provided
        // its address is acceptable.
        QTest::newRow("no running number, build 1")
            << manifestJson("1") << qint64(0) << QStringLiteral("1")
            << QStringLiteral("update available \u2014 build 1");
        // The two ends of the range. Working out the difference instead of comparing directly
        // would overflow here.
        QTest::newRow("largest against smallest")
            << manifestJson("9223372036854775807") << min << QStringLiteral("9223372036854775807")
            << QStringLiteral("update available \u2014 build 9223372036854775807");
        QTest::newRow("largest against largest")
            << manifestJson("9223372036854775807") << max << none << kUpToDate;

        QTest::newRow("build 0") << manifestJson("0") << qint64(0) << none << kUnreadable;
        // -0 reads as 0, and 0 is the value an unreadable build has. The status must say so,
        // although 0 is also older than the running 5.
        QTest::newRow("build -0") << manifestJson("-0") << qint64(5) << none << kUnreadable;
        QTest::newRow("dotted version")
            << manifestJson("1.2.3") << qint64(0) << none << kUnreadable;
        QTest::newRow("empty build") << manifestJson("") << qint64(0) << none << kUnreadable;
        QTest::newRow("leading space") << manifestJson(" 42") << qint64(0) << none << kUnreadable;
        QTest::newRow("letter suffix") << manifestJson("42a") << qint64(0) << none << kUnreadable;
        // One more than the largest qint64. It has to count as unreadable and must not wrap to a
        // negative number.
        QTest::newRow("overflowing build")
            << manifestJson("9223372036854775808") << qint64(0) << none << kUnreadable;
        // An unreadable build counts as 0, which is newer than a negative running build.
        QTest::newRow("unreadable build against a negative running build")
            << manifestJson("42a") << qint64(-1) << QStringLiteral("42a")
            << QStringLiteral("update available \u2014 build 42a");

        // A newer build alone is not enough. Without an address that may be opened there is no
        // offer, and the status is the same as for a build that isn't newer.
        QTest::newRow("newer, empty url")
            << manifestJson("42", "") << qint64(41) << none << kUpToDate;
        // Shows the order of the decisions: 0 is newer than -1, but the empty address rules the
        // offer out, and then the build value 0 makes the status "manifest unreadable".
        QTest::newRow("build 0, empty url")
            << manifestJson("0", "") << qint64(-1) << none << kUnreadable;
        QTest::newRow("newer, url with upper-case scheme and host: offered")
            << manifestJson("42", "HTTPS://Example.com/dl") << qint64(41) << QStringLiteral("42")
            << QStringLiteral("update available \u2014 build 42");
        // The host is published in its Unicode form, and judge() is expected to accept it just as
        // parseDownloadUrl() does.
        QTest::newRow("newer, url with an international host: offered")
            << manifestJson("42", "https://b\u00fccher.example/dl") << qint64(41)
            << QStringLiteral("42") << QStringLiteral("update available \u2014 build 42");
        QTest::newRow("newer, plain http url")
            << manifestJson("42", "http://dl.example.com/v.zip") << qint64(41) << none << kUpToDate;
        QTest::newRow("newer, file url")
            << manifestJson("42", "file:///etc/passwd") << qint64(41) << none << kUpToDate;
        QTest::newRow("newer, javascript url")
            << manifestJson("42", "javascript:alert(1)") << qint64(41) << none << kUpToDate;
        QTest::newRow("newer, local path")
            << manifestJson("42", "/usr/bin/xterm") << qint64(41) << none << kUpToDate;
        // The raw space makes strict parsing fail, which has the same effect as a refused scheme.
        QTest::newRow("newer, url that does not parse")
            << manifestJson("42", "https://dl.example.com/a b") << qint64(41) << none << kUpToDate;

        // The manifest doesn't decode, so this is reported as a failed check. "Manifest
        // unreadable" is kept for a decoded manifest with an unusable build.
        QTest::newRow("build is a JSON number")
            << QByteArray("{\"build\":42,\"url\":\"https://dl.example.com/v.zip\"}") << qint64(41)
            << none << kOffline;
        QTest::newRow("html error page")
            << QByteArray("<!DOCTYPE html><title>404</title>") << qint64(41) << none << kOffline;
    }
    void judge()
    {
        QFETCH(QByteArray, body);
        QFETCH(qint64, current);
        QFETCH(QString, offeredBuild);
        QFETCH(QString, status);

        const UpdateChecker::Outcome outcome = UpdateChecker::judge(body, current);
        QCOMPARE(outcome.statusText, status);
        // Has to be isNull(): an offer with an empty build text would be a different expectation
        // from no offer.
        if (offeredBuild.isNull()) {
            QVERIFY(!outcome.available);
        } else {
            QVERIFY(outcome.available);
            // The offer carries the build as text, so "0042" and "+43" must come back unchanged.
            QCOMPARE(outcome.available->build, offeredBuild);
            // The published address as the strict parser reads it.
            QCOMPARE(
                outcome.available->url.toString(QUrl::FullyEncoded),
                QUrl(Manifest::decode(body)->url, QUrl::StrictMode).toString(QUrl::FullyEncoded));
        }
    }

    // nullopt stands for a fetch that gave no body. The result is the same with and without a
    // running build number.
    void failedFetchIsOffline()
    {
        const UpdateChecker::Outcome expected{std::nullopt, kOffline};
        QVERIFY(UpdateChecker::judge(std::nullopt, 41) == expected);
        QVERIFY(UpdateChecker::judge(std::nullopt, 0) == expected);
    }

    void downloadUrl_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("opened"); // empty: not offered

        // For addresses that must come out exactly as they went in.
        auto same = [](const char *name, const QString &text) {
            QTest::newRow(name) << text << text;
        };
        // The null string in the second column is read by downloadUrl() as "must be refused".
        auto refused = [](const char *name, const QString &text) {
            QTest::newRow(name) << text << QString();
        };
        same("an https file is offered as it is",
             QStringLiteral("https://dl.example.com/v-42.zip"));
        same("a host alone is offered", QStringLiteral("https://dl.example.com"));
        same("port, query and fragment are kept",
             QStringLiteral("https://dl.example.com:8443/get?build=42&os=linux#notes"));
        same("an IPv6 host is offered", QStringLiteral("https://[2001:db8::1]/v.zip"));
        // Decoding %2F would turn a character inside a path segment into a separator and so change
        // the address.
        same("escapes of reserved and non-ASCII bytes are kept",
             QStringLiteral("https://dl.example.com/a%20b%2F%C3%BC"));
        same("user information is kept as published",
             QStringLiteral("https://user@dl.example.com/v.zip"));

        // Harmless texts the parser writes differently are offered in its form.
        QTest::newRow("an upper-case host is opened in lower case")
            << QStringLiteral("https://Example.com/dl") << QStringLiteral("https://example.com/dl");
        QTest::newRow("an upper-case scheme is opened in lower case")
            << QStringLiteral("HTTPS://dl.example.com/v.zip")
            << QStringLiteral("https://dl.example.com/v.zip");
        // %7E is a tilde and %41 an A. Neither needs escaping in a URL, so the expected form is
        // /~vA.
        QTest::newRow("an escaped plain character is opened unescaped")
            << QStringLiteral("https://dl.example.com/%7Ev%41")
            << QStringLiteral("https://dl.example.com/~vA");
        // U+00FC is C3 BC in UTF-8, hence %C3%BC.
        QTest::newRow("a raw non-ASCII path is opened percent-encoded")
            << QStringLiteral("https://dl.example.com/\u00FC")
            << QStringLiteral("https://dl.example.com/%C3%BC");
        // The host goes through IDNA to its ASCII form, while a non-ASCII path is percent-encoded.
        QTest::newRow("an internationalised host is opened in its ASCII form")
            << QStringLiteral("https://b\u00FCcher.example/v.zip")
            << QStringLiteral("https://xn--bcher-kva.example/v.zip");
        QTest::newRow("an ASCII-form international host is offered as it is")
            << QStringLiteral("https://xn--bcher-kva.example/")
            << QStringLiteral("https://xn--bcher-kva.example/");
        QTest::newRow("an empty port is dropped") << QStringLiteral("https://dl.example.com:/v.zip")
                                                  << QStringLiteral("https://dl.example.com/v.zip");

        refused("an empty text is not offered", QString());
        refused("plain http is not offered", QStringLiteral("http://dl.example.com/v.zip"));
        refused("a local file is not offered", QStringLiteral("file:///etc/passwd"));
        // Having a host doesn't help: the scheme must be https.
        refused("a file URL with a host is not offered",
                QStringLiteral("file://localhost/etc/passwd"));
        refused("script is not offered", QStringLiteral("javascript:alert(1)"));
        refused("another app's scheme is not offered", QStringLiteral("vyre://activate?token=t"));
        refused("ftp is not offered", QStringLiteral("ftp://dl.example.com/v.zip"));
        refused("inline data is not offered", QStringLiteral("data:text/html,<b>x</b>"));
        refused("a local path is not offered", QStringLiteral("/usr/bin/xterm"));
        refused("a relative path is not offered", QStringLiteral("v.zip"));
        refused("a scheme-relative URL is not offered", QStringLiteral("//dl.example.com/v.zip"));
        // Three slashes leave the host empty, and /etc/passwd is just the path. The right scheme
        // alone is not enough.
        refused("https without a host is not offered", QStringLiteral("https:///etc/passwd"));
        refused("opaque https is not offered", QStringLiteral("https:dl.example.com"));
        refused("a bare scheme is not offered", QStringLiteral("https://"));
        // Strict parsing refuses a raw space where a tolerant parser would correct it to %20.
        refused("a space in the path does not parse", QStringLiteral("https://dl.example.com/a b"));
        refused("a space in the host does not parse", QStringLiteral("https://dl ex.com/"));
        refused("a leading space does not parse", QStringLiteral(" https://dl.example.com/"));
        refused("a trailing newline does not parse", QStringLiteral("https://dl.example.com/\n"));
        refused("a broken escape does not parse", QStringLiteral("https://dl.example.com/%zz"));
        // Ports end at 65535.
        refused("a port out of range does not parse",
                QStringLiteral("https://dl.example.com:99999/"));
        refused("an empty host label does not parse", QStringLiteral("https://a..example/"));
    }
    void downloadUrl()
    {
        QFETCH(QString, text);
        QFETCH(QString, opened);
        const std::optional<QUrl> url = parseDownloadUrl(text);
        // Checked before the optional is used: an address must be present exactly when the row
        // expects one.
        QCOMPARE(url.has_value(), !opened.isEmpty());
        if (url) {
            QCOMPARE(url->scheme(), QStringLiteral("https"));
            // The text form and the encoded bytes must agree, so it makes no difference which of
            // them is handed on.
            QCOMPARE(url->toString(QUrl::FullyEncoded), opened);
            QCOMPARE(QString::fromUtf8(url->toEncoded()), opened);
            // The opened form reads back as itself.
            QCOMPARE(parseDownloadUrl(opened), url);
        }
    }

    // The rows give a host with an optional port, and the scheme and path are added around it. The
    // refused rows are mostly texts that would change the meaning of the address once put in that
    // place.
    void manifestAddress_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("expected"); // null: refused

        QTest::newRow("name") << QStringLiteral("updates.tenvoro.net")
                              << QStringLiteral(
                                     "https://updates.tenvoro.net/apps/vyre-p0/runner.json");
        QTest::newRow("name and port")
            << QStringLiteral("updates.example:8443")
            << QStringLiteral("https://updates.example:8443/apps/vyre-p0/runner.json");
        QTest::newRow("IPv4 and port")
            << QStringLiteral("127.0.0.1:4443")
            << QStringLiteral("https://127.0.0.1:4443/apps/vyre-p0/runner.json");
        // The brackets separate the address's own colons from the one before the port, and they
        // stay in the result.
        QTest::newRow("IPv6 and port")
            << QStringLiteral("[::1]:4443")
            << QStringLiteral("https://[::1]:4443/apps/vyre-p0/runner.json");
        QTest::newRow("IPv6") << QStringLiteral("[::1]")
                              << QStringLiteral("https://[::1]/apps/vyre-p0/runner.json");
        QTest::newRow("single label")
            << QStringLiteral("localhost")
            << QStringLiteral("https://localhost/apps/vyre-p0/runner.json");

        const QString refused;
        QTest::newRow("empty") << QString() << refused;
        QTest::newRow("path") << QStringLiteral("evil.example/other") << refused;
        // Put in front of the fixed path, this would turn the path into part of a query value.
        QTest::newRow("query") << QStringLiteral("evil.example?x=") << refused;
        // Everything after the # would become a fragment, which is not sent to the server.
        QTest::newRow("fragment") << QStringLiteral("evil.example#") << refused;
        // In a URL the part before the @ is user information, so the request would go to
        // evil.example.
        QTest::newRow("user info") << QStringLiteral("updates.tenvoro.net@evil.example") << refused;
        QTest::newRow("space") << QStringLiteral("updates.tenvoro.net evil") << refused;
        QTest::newRow("tab") << QStringLiteral("updates.tenvoro.net\t") << refused;
        QTest::newRow("newline") << QStringLiteral("updates.tenvoro.net\n") << refused;
        QTest::newRow("backslash") << QStringLiteral("evil.example\\x") << refused;
        QTest::newRow("percent") << QStringLiteral("evil%2eexample") << refused;
        QTest::newRow("scheme given") << QStringLiteral("https://updates.tenvoro.net") << refused;
        QTest::newRow("port only") << QStringLiteral(":443") << refused;
        QTest::newRow("empty port") << QStringLiteral("updates.tenvoro.net:") << refused;
        // Together with the next row this marks the range: 0 and 65536 are both refused.
        QTest::newRow("port 0") << QStringLiteral("updates.tenvoro.net:0") << refused;
        QTest::newRow("port too large") << QStringLiteral("updates.tenvoro.net:65536") << refused;
        QTest::newRow("port not a number")
            << QStringLiteral("updates.tenvoro.net:https") << refused;
        QTest::newRow("two ports") << QStringLiteral("updates.tenvoro.net:1:2") << refused;
        // Without brackets the last colon could just as well begin a port.
        QTest::newRow("unbracketed IPv6") << QStringLiteral("::1") << refused;
        QTest::newRow("unclosed bracket") << QStringLiteral("[::1") << refused;
        QTest::newRow("empty brackets") << QStringLiteral("[]") << refused;
        QTest::newRow("junk after bracket") << QStringLiteral("[::1]x") << refused;
        QTest::newRow("not an address in brackets") << QStringLiteral("[:::::::::]") << refused;
        // Differs from the download address, where the same kind of host is accepted and converted
        // to its ASCII form.
        QTest::newRow("non-ASCII") << QStringLiteral("b\u00FCcher.example") << refused;
    }
    void manifestAddress()
    {
        QFETCH(QString, host);
        QFETCH(QString, expected);
        const std::optional<QUrl> url = manifestUrlForHost(host);
        if (expected.isNull()) {
            // On failure the message shows the address that was wrongly accepted. The conditional
            // keeps the empty optional from being read when the check passes.
            QVERIFY2(!url, qPrintable(url ? url->toString() : QString()));
            return;
        }
        QVERIFY(url);
        QCOMPARE(url->toString(QUrl::FullyEncoded), expected);
        // The fixed path must arrive whole, so nothing of the host text has moved into the path or
        // a query.
        QCOMPARE(url->path(), QStringLiteral("/apps/vyre-p0/runner.json"));
        QVERIFY(!url->hasQuery());
    }

    // Runs on the values compiled into this build, so its expectations change with the
    // configuration. Both macros have to expand to string literals, because QStringLiteral takes
    // nothing else.
    void buildSettings()
    {
        // This build's manifest address is the configured host's.
        const QUrl url = UpdateChecker::manifestURL();
        // value() throws when the configured host is refused, so a bad host setting makes this
        // test fail.
        QCOMPARE(url, manifestUrlForHost(QStringLiteral(VYRE_MANIFEST_HOST)).value());
        QCOMPARE(UpdateChecker::Options().manifestURL, url);
        QCOMPARE(UpdateChecker::Options().timeout, std::chrono::milliseconds(10'000));

        const QString configured = QStringLiteral(VYRE_BUILD_NUMBER);
        // A build without a number shows "?" and counts as 0, the value judge() is given in the
        // "no running number" row.
        if (configured.isEmpty()) {
            QCOMPARE(UpdateChecker::currentBuildText(), QStringLiteral("?"));
            QCOMPARE(UpdateChecker::currentBuildNumber(), 0);
        } else {
            QCOMPARE(UpdateChecker::currentBuildText(), configured);
            // A configured text that doesn't parse is still shown as it is, but counts as 0 in
            // comparisons.
            QCOMPARE(UpdateChecker::currentBuildNumber(), parseBuildNumber(configured).value_or(0));
        }
    }
};

QTEST_GUILESS_MAIN(TestUpdateManifest)
#include "tst_updatemanifest.moc"
