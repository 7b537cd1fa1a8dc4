// The update check against a real HTTPS server on loopback. Certificates are
// made at test time and trusted by the checker under test only.

#include "platform/UrlOpener.h"
#include "updates/UpdateChecker.h"

#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

using namespace std::chrono_literals;

namespace {

// Compared word for word with the checker's statusText(), so a change of wording there has to be
// made here too.
const QString kOffline = QStringLiteral("couldn't check (offline?)");
const QString kUpToDate = QStringLiteral("up to date");
const QString kUnreadable = QStringLiteral("manifest unreadable");
const QString kChecking = QStringLiteral("checking\u2026");
// The url that manifest() writes by default. It is https on purpose: the rows below show that an
// http, file or javascript url yields no offer even for a newer build.
const char kDownload[] = "https://dl.example.com/vyre/build-42.zip";

// The build is put in exactly as the manifest spells it: "+43" gives a line ending in "build +43",
// not "build 43".
QString offered(const QString &build)
{
    return QStringLiteral("update available \u2014 build ") + build;
}

// A whole HTTP/1.1 answer, bytes as they go over the wire.
QByteArray httpAnswer(int status, const QByteArray &reason, const QByteArray &body,
                      const QByteArray &type = "application/json")
{
    // Content-Length is counted from the body, so the answer is consistent by default. Rows that
    // need a broken or different header edit the finished bytes by text replacement and so depend
    // on this exact spelling.
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// Both values are pasted in without JSON escaping, so callers must pass text that needs none. The
// object starts with "{" and has no trailing newline, which the rows that pad it or splice into it
// rely on.
QByteArray manifest(const QByteArray &build, const QByteArray &url = kDownload)
{
    return "{\"build\":\"" + build + "\",\"url\":\"" + url + "\"}";
}

QByteArray ok(const QByteArray &body)
{
    return httpAnswer(200, "OK", body);
}

// Keeps the urls in the order they were asked for and opens nothing. One instance serves the whole
// test class, so init() has to empty the list between rows.
class RecordingOpener : public UrlOpener
{
public:
    void openUrl(const QUrl &url) override { opened.append(url); }
    QList<QUrl> opened;
};

// A TLS server that reads one request per connection and then either sends
// the bytes it was given or holds the connection until the test answers it.
class ManifestServer : public QTcpServer
{
public:
    // The key must be the one the certificate was made for, or the handshake cannot succeed.
    ManifestServer(const QSslCertificate &certificate, const QSslKey &key)
        : m_certificate(certificate), m_key(key)
    {
    }

    QByteArray answer; // sent to every request unless holding
    bool hold = false; // keep requests waiting in `held`
    // Grows as soon as a request's headers are complete, before it is held or answered, so its
    // size tells whether a request arrived even when no answer was sent.
    QList<QByteArray> requests;
    // Entries are never removed, so the size counts the requests held so far. A pointer turns null
    // once its socket has been deleted after a disconnect, so check it before use.
    QList<QPointer<QSslSocket>> held;

    // The port is known only while the server listens, so take the address after serve() and
    // before the server is reset.
    QUrl manifestURL() const
    {
        return QUrl(
            QStringLiteral("https://127.0.0.1:%1/apps/vyre-p0/runner.json").arg(serverPort()));
    }

    // disconnectFromHost() lets the written bytes go out before it closes, so the answer is not
    // cut off. A null socket records a failure and returns from this function only; the calling
    // test runs on.
    static void send(QSslSocket *socket, const QByteArray &bytes)
    {
        QVERIFY(socket);
        socket->write(bytes);
        socket->disconnectFromHost();
    }

protected:
    // Takes the place of QTcpServer's pending-connection queue: each socket is made and wired here
    // and no one calls nextPendingConnection(). The server is the socket's parent, so destroying
    // the server also ends connections still open.
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // Certificate and key have to be in place before startServerEncryption() below, since the
        // handshake presents them.
        socket->setLocalCertificate(m_certificate);
        socket->setPrivateKey(m_key);
        // Concerns only what this server demands of its client, which has no certificate to show.
        // The checker's own verification of the server is unaffected.
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        // One buffer per connection, owned by the lambda and freed with its connection. It is
        // needed because readyRead may deliver the headers in several pieces.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            // The blank line ends the headers, and a GET has no body, so at that point the request
            // is whole.
            if (!buffer->contains("\r\n\r\n"))
                return;
            requests.append(*buffer);
            buffer->clear();
            if (hold)
                held.append(socket);
            else
                send(socket, answer);
        });
        // Deleting later keeps the socket valid until the signal handlers have returned; after
        // that the pointers in `held` read null.
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        // Returns at once; the handshake goes on in the event loop. readyRead reports decrypted
        // bytes only, so a client that refuses the certificate leaves `requests` empty, which
        // badCertificate() depends on.
        socket->startServerEncryption();
    }

private:
    QSslCertificate m_certificate;
    QSslKey m_key;
};

// Every change of the checker's two properties, each with both values as
// they are at the moment of the signal.
class ChangeLog : public QObject
{
public:
    // Holds a reference to the checker, so declare the log after it. Only changes from this point
    // on are recorded.
    explicit ChangeLog(UpdateChecker &checker)
    {
        // Reads the checker when the signal fires, not when the log is built. An entry for a first
        // offer looks like "available: offer=42 status=checking…", where the old status shows that
        // the offer was written before the status line.
        auto describe = [&checker] {
            const auto offer = checker.available();
            return QStringLiteral("offer=%1 status=%2")
                .arg(offer ? offer->build : QStringLiteral("none"), checker.statusText());
        };
        connect(&checker, &UpdateChecker::availableChanged, this,
                [this, describe] { entries.append(QStringLiteral("available: ") + describe()); });
        connect(&checker, &UpdateChecker::statusTextChanged, this,
                [this, describe] { entries.append(QStringLiteral("status: ") + describe()); });
    }
    QStringList entries;
};

// The two entries one finished check leaves: the offer written first, then
// the status line.
QStringList outcomeEntries(const QString &offer, const QString &previousStatus,
                           const QString &status)
{
    // Null, not merely empty, stands for no offer. With offer "42" after "checking…", the first
    // entry pairs 42 with the old status "checking…" and the second pairs 42 with the new one, so
    // swapping the two writes in the checker would fail the comparison.
    const QString offerText = offer.isNull() ? QStringLiteral("none") : offer;
    return {QStringLiteral("available: offer=%1 status=%2").arg(offerText, previousStatus),
            QStringLiteral("status: offer=%1 status=%2").arg(offerText, status)};
}

} // namespace

// Certificates are made once in initTestCase(), while init() and cleanup() give every data row its
// own server. Server and test share one thread, so tests must wait with the QTRY macros or qWait,
// which run the event loop; a blocking wait would keep the server from answering.
class TestUpdateCheckerHttps : public QObject
{
    Q_OBJECT

private:
    // Working directory of the openssl runs, which is why they can use bare file names. The
    // directory and the keys in it are removed when the test object is destroyed.
    QTemporaryDir m_dir;
    QSslCertificate m_ca;
    // Belongs to both CA-signed certificates, since they are signed from the same request.
    QSslKey m_leafKey;
    QSslCertificate m_goodCert;      // CA-signed, for 127.0.0.1
    QSslCertificate m_wrongHostCert; // CA-signed, for another name
    QSslCertificate m_selfSignedCert;
    QSslKey m_selfSignedKey;
    std::unique_ptr<ManifestServer> m_server;
    RecordingOpener m_opener;

    // A failed check returns from this helper only, so the caller goes on; initTestCase()
    // therefore tests the loaded results at its end. The channels are merged so that openssl's
    // error output appears in the failure message.
    void openssl(const QStringList &args)
    {
        QProcess process;
        process.setWorkingDirectory(m_dir.path());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("openssl"), args);
        QVERIFY2(process.waitForFinished(60'000), "openssl did not finish");
        QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
                 process.readAll().constData());
    }
    // A file that cannot be opened gives empty bytes, which load as a null certificate or key and
    // are caught by the checks at the end of initTestCase().
    QByteArray readFile(const QString &name)
    {
        QFile file(m_dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.readAll();
    }
    void writeFile(const QString &name, const QByteArray &bytes)
    {
        QFile file(m_dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // Needs ca.pem, ca.key and leaf.csr to exist already. The extensions come from the file `ext`,
    // so one request can yield certificates for different names.
    void signLeaf(const QString &ext, const QString &out)
    {
        openssl({"x509", "-req", "-in", "leaf.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                 "-CAcreateserial", "-days", "2", "-out", out, "-extfile", ext});
    }
    QSslCertificate loadCert(const QString &name)
    {
        return QSslCertificate(readFile(name), QSsl::Pem);
    }

    // Trusts the test CA for this checker alone. The build number is left at its default, so a
    // test whose result depends on the comparison must set buildNumberText itself.
    UpdateChecker::Options optionsFor(const QUrl &url) const
    {
        UpdateChecker::Options options;
        options.manifestURL = url;
        options.trustedCertificates = m_dir.filePath(QStringLiteral("ca.pem"));
        return options;
    }
    void serve(const QSslCertificate &cert, const QSslKey &key)
    {
        // Replaces the server from init() if there is one. No port is given to listen(), so the
        // system picks a free one and the address changes: call optionsFor() after this, not
        // before.
        m_server = std::make_unique<ManifestServer>(cert, key);
        QVERIFY(m_server->listen(QHostAddress::LocalHost));
    }
    // Runs one check to its end. A fetch that fails at once (a missing
    // program) may end before check() returns, on a busy machine: the check
    // must still have counted as in flight meanwhile.
    static void finishCheck(UpdateChecker &checker)
    {
        // Connected before check() so that a change made inside that call is counted too.
        QSignalSpy counts(&checker, &UpdateChecker::jobsInFlightChanged);
        // Highest count seen in any signal. Reading jobsInFlight() after check() returns would
        // miss a job that had already ended, leaving 0 where 1 is expected.
        int most = 0;
        const QMetaObject::Connection watch =
            QObject::connect(&checker, &UpdateChecker::jobsInFlightChanged, &checker,
                             [&] { most = std::max(most, checker.jobsInFlight()); });
        // The lambda refers to locals of this function, while the checker lives on. The macros
        // below return early on failure, so a plain disconnect at the end could be skipped; the
        // guard runs on every way out.
        const auto unwatch = qScopeGuard([&] { QObject::disconnect(watch); });
        checker.check();
        QTRY_COMPARE_WITH_TIMEOUT(checker.jobsInFlight(), 0, 30'000);
        // Exactly one, so call this only when no other check of the same checker is running.
        QCOMPARE(most, 1);
        // At least one signal for the rise to 1 and one for the fall to 0.
        QVERIFY(counts.size() >= 2);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(QSslSocket::supportsSsl(), "no TLS backend");
        // Shared by all three key-making calls. "-nodes" writes the keys unencrypted, so openssl
        // does not stop to ask for a passphrase.
        const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        // The CA must come first, because signLeaf() reads its certificate and key. CA:TRUE and
        // keyCertSign are what permit it to sign others.
        openssl(QStringList{"req", "-x509"} + ec +
                QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
                            "/CN=Update Check Test CA", "-addext",
                            "basicConstraints=critical,CA:TRUE", "-addext",
                            "keyUsage=critical,keyCertSign,cRLSign"});
        openssl(QStringList{"req"} + ec +
                QStringList{"-keyout", "leaf.key", "-out", "leaf.csr", "-subj", "/CN=loopback"});
        // The same for both leaves, so that the subject alternative name is the only extension in
        // which good.pem and wrong.pem differ.
        const QByteArray leafExt = "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                                   "extendedKeyUsage=serverAuth\n";
        writeFile("good.ext", leafExt + "subjectAltName=IP:127.0.0.1\n");
        writeFile("wrong.ext", leafExt + "subjectAltName=DNS:wrong.example\n");
        signLeaf("good.ext", "good.pem");
        signLeaf("wrong.ext", "wrong.pem");
        // Carries the right address on purpose: the host name matches, so the missing trust is the
        // only reason to refuse it.
        openssl(QStringList{"req", "-x509"} + ec +
                QStringList{"-keyout", "self.key", "-out", "self.pem", "-days", "2", "-subj",
                            "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});

        m_ca = loadCert("ca.pem");
        m_goodCert = loadCert("good.pem");
        m_wrongHostCert = loadCert("wrong.pem");
        m_selfSignedCert = loadCert("self.pem");
        // The algorithm must match the "ec" keys made above; reading them as another kind gives a
        // null key.
        m_leafKey = QSslKey(readFile("leaf.key"), QSsl::Ec);
        m_selfSignedKey = QSslKey(readFile("self.key"), QSsl::Ec);
        QVERIFY(!m_ca.isNull() && !m_goodCert.isNull() && !m_wrongHostCert.isNull() &&
                !m_selfSignedCert.isNull());
        QVERIFY(!m_leafKey.isNull() && !m_selfSignedKey.isNull());
    }

    void init()
    {
        // The opener outlives the rows, so urls from the row before would otherwise be counted
        // here.
        m_opener.opened.clear();
        serve(m_goodCert, m_leafKey);
    }
    void cleanup() { m_server.reset(); }

    void answers_data()
    {
        QTest::addColumn<QString>("running");     // the running build's number text
        QTest::addColumn<QByteArray>("response"); // raw HTTP answer
        QTest::addColumn<QString>("offer");       // offered build; null: none
        QTest::addColumn<QString>("status");

        // A null string, which answers() and outcomeEntries() tell apart from an empty one to mean
        // that no offer is expected.
        const QString none;
        QTest::newRow("newer build") << u"41"_s << ok(manifest("42")) << u"42"_s << offered("42");
        QTest::newRow("same build") << u"42"_s << ok(manifest("42")) << none << kUpToDate;
        // Builds are compared as numbers, not as text: 0042 equals 42, so nothing is offered.
        QTest::newRow("0042 is 42") << u"42"_s << ok(manifest("0042")) << none << kUpToDate;
        QTest::newRow("+43 over 42, text kept")
            << u"42"_s << ok(manifest("+43")) << u"+43"_s << offered("+43");
        QTest::newRow("-3 under 7") << u"7"_s << ok(manifest("-3")) << none << kUpToDate;
        // The JSON itself is sound here and in the next three rows, but the build is not a whole
        // number, which gives its own status instead of the offline one.
        QTest::newRow("1.2.3") << u"0"_s << ok(manifest("1.2.3")) << none << kUnreadable;
        QTest::newRow("leading space") << u"0"_s << ok(manifest(" 42")) << none << kUnreadable;
        QTest::newRow("42a") << u"0"_s << ok(manifest("42a")) << none << kUnreadable;
        QTest::newRow("empty build") << u"0"_s << ok(manifest("")) << none << kUnreadable;
        // Without a usable running number there is nothing to compare with, so even build 1 is
        // offered. The next row shows the same for "4.2".
        QTest::newRow("no running number, build 1")
            << u""_s << ok(manifest("1")) << u"1"_s << offered("1");
        QTest::newRow("running number not a number")
            << u"4.2"_s << ok(manifest("1")) << u"1"_s << offered("1");
        // The build has to be a JSON string. A bare 42 fails as a manifest and reads as offline,
        // not as "manifest unreadable".
        QTest::newRow("build is a JSON number")
            << u"41"_s << ok("{\"build\":42,\"url\":\"https://dl.example.com/vyre/build-42.zip\"}")
            << none << kOffline;
        // The url is written with "\/" for each slash, which is valid JSON; the opened url must
        // come out with plain slashes.
        QTest::newRow("extra keys ignored")
            << u"41"_s
            << ok("{\"channel\":\"beta\",\"build\":\"42\",\"notes\":[\"x\"],\"url\":\"https:\\/\\/"
                  "dl."
                  "example.com\\/vyre\\/build-42.zip\",\"size\":123}")
            << u"42"_s << offered("42");
        // Build 42 is newer than 41, yet without an https url there is nothing to open, so this
        // row and the next three report up to date.
        QTest::newRow("empty url") << u"41"_s << ok(manifest("42", "")) << none << kUpToDate;
        QTest::newRow("http url") << u"41"_s << ok(manifest("42", "http://dl.example.com/v.zip"))
                                  << none << kUpToDate;
        QTest::newRow("file url") << u"41"_s << ok(manifest("42", "file:///etc/passwd")) << none
                                  << kUpToDate;
        QTest::newRow("javascript url")
            << u"41"_s << ok(manifest("42", "javascript:alert(1)")) << none << kUpToDate;
        QTest::newRow("404 html page")
            << u"41"_s
            << httpAnswer(404, "Not Found", "<html><body><h1>Not Found</h1></body></html>",
                          "text/html")
            << none << kOffline;
        // The HTTP status does not decide: a body that is a valid manifest counts even with 500 or
        // 404. The html page above fails because of its body.
        QTest::newRow("500 with a valid manifest")
            << u"41"_s << httpAnswer(500, "Internal Server Error", manifest("42")) << u"42"_s
            << offered("42");
        QTest::newRow("404 with a valid manifest")
            << u"41"_s << httpAnswer(404, "Not Found", manifest("42")) << u"42"_s << offered("42");
        QTest::newRow("empty body") << u"41"_s << ok("") << none << kOffline;
        // A manifest is small: one that is not is refused however valid it is,
        // with or without a length announced first.
        const QByteArray largest = manifest("42").leftJustified(64 * 1024, ' ');
        // Padded with spaces, which JSON allows after the object, to exactly 65536 bytes, the
        // largest accepted size. The next row adds a single space, making 65537, and is refused.
        QTest::newRow("64 KiB manifest") << u"41"_s << ok(largest) << u"42"_s << offered("42");
        QTest::newRow("manifest over 64 KiB") << u"41"_s << ok(largest + ' ') << none << kOffline;
        // With no length announced, the end of the body is the end of the connection, so the limit
        // has to be applied to the bytes as they arrive.
        QTest::newRow("manifest over 64 KiB, no length")
            << u"41"_s
            << "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" +
                   largest + ' '
            << none << kOffline;
        // Read as strict JSON in UTF-8: what a lenient reader lets through is refused.
        QTest::newRow("byte-order mark")
            << u"41"_s << ok("\xEF\xBB\xBF" + manifest("42")) << none << kOffline;
        // mid(1) drops the manifest's opening brace so that its keys follow "notes" in one object.
        // The byte 0xFF cannot occur in UTF-8, though it sits in a key that is otherwise ignored.
        QTest::newRow("bytes that are not UTF-8")
            << u"41"_s << ok("{\"notes\":\"\xFF\"," + manifest("42").mid(1)) << none << kOffline;
        // The whole manifest arrives, but the connection ends before the
        // announced length: the transfer failed.
        QByteArray cutShort = ok(manifest("42"));
        // Puts a 1 in front of the number: the 63 bytes of this manifest are announced as 163, so
        // the close comes 100 bytes early.
        cutShort.replace("Content-Length: ", "Content-Length: 1");
        QTest::newRow("connection closed early") << u"41"_s << cutShort << none << kOffline;
    }
    void answers()
    {
        QFETCH(QString, running);
        QFETCH(QByteArray, response);
        QFETCH(QString, offer);
        QFETCH(QString, status);

        m_server->answer = response;
        UpdateChecker::Options options = optionsFor(m_server->manifestURL());
        options.buildNumberText = running;
        UpdateChecker checker(m_opener, options);
        ChangeLog log(checker);
        QCOMPARE(checker.statusText(), kChecking);
        QVERIFY(!checker.available());

        finishCheck(checker);

        // One check sends one request; failed answers are not retried.
        QCOMPARE(m_server->requests.size(), 1);
        QVERIFY2(
            m_server->requests.first().startsWith("GET /apps/vyre-p0/runner.json HTTP/1.1\r\n"),
            m_server->requests.first().constData());
        QCOMPARE(checker.statusText(), status);
        // Exactly one write of each, the offer first.
        QCOMPARE(log.entries, outcomeEntries(offer, kChecking, status));

        // Created after the check has finished, so they count only what openDownload() changes,
        // which must be nothing.
        QSignalSpy availableSpy(&checker, &UpdateChecker::availableChanged);
        QSignalSpy statusSpy(&checker, &UpdateChecker::statusTextChanged);
        checker.openDownload();
        // Without an offer, openDownload() must do nothing at all.
        if (offer.isNull()) {
            QVERIFY(!checker.available());
            QVERIFY(m_opener.opened.isEmpty());
        } else {
            const UpdateChecker::Available expected{offer, QUrl(QString::fromLatin1(kDownload))};
            QCOMPARE(checker.available(), expected);
            QCOMPARE(m_opener.opened.size(), 1);
            QCOMPARE(m_opener.opened.first().toString(QUrl::FullyEncoded),
                     QString::fromLatin1(kDownload));
            QCOMPARE(checker.available(), expected); // accepting keeps the offer
        }
        QCOMPARE(availableSpy.size(), 0);
        QCOMPARE(statusSpy.size(), 0);
    }

    void unreachable_data()
    {
        QTest::addColumn<bool>("emptyAddress"); // otherwise: nothing listens any more
        QTest::newRow("connection refused") << false;
        QTest::newRow("no address") << true;
    }
    void unreachable()
    {
        QFETCH(bool, emptyAddress);
        // The address must be read before the server is destroyed in the next step. Its port then
        // has no listener, which is what makes the connection refused.
        const QUrl url = emptyAddress ? QUrl() : m_server->manifestURL();
        m_server.reset();
        UpdateChecker checker(m_opener, optionsFor(url));
        ChangeLog log(checker);
        finishCheck(checker);
        QCOMPARE(log.entries, outcomeEntries(QString(), kChecking, kOffline));
    }

    void serverNeverAnswers()
    {
        m_server->hold = true;
        UpdateChecker::Options options = optionsFor(m_server->manifestURL());
        // Shorter than the ten-second default, so the test ends quickly; the server holds the
        // request and never answers.
        options.timeout = 300ms;
        UpdateChecker checker(m_opener, options);
        finishCheck(checker);
        QCOMPARE(m_server->requests.size(), 1); // the request did arrive; no answer came
        QCOMPARE(checker.statusText(), kOffline);
        QVERIFY(!checker.available());
    }

    // A server that sends its answer a byte at a time, each well within the
    // idle timeout: the check still ends by its deadline.
    void dripFeedEndsAtTheDeadline()
    {
        m_server->hold = true;
        UpdateChecker::Options options = optionsFor(m_server->manifestURL());
        // Only the deadline is shortened. The idle timeout stays at its default of ten seconds,
        // and a byte every 100 ms keeps it from expiring, so the deadline alone can end this
        // check.
        options.deadline = 1500ms;
        UpdateChecker checker(m_opener, options);
        checker.check();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->held.size(), 1, 30'000);
        const QPointer<QSslSocket> socket = m_server->held.first();
        // The body alone is 1000 bytes, so at ten bytes a second the answer would need more than
        // 100 seconds. About 15 bytes are out when the deadline passes.
        QByteArray drip = ok(manifest("42").leftJustified(1000, ' '));
        QTimer feed;
        // The socket pointer is tested on each tick because the connection may end, and the socket
        // be deleted, while the timer still runs.
        QObject::connect(&feed, &QTimer::timeout, &feed, [&] {
            if (socket && !drip.isEmpty()) {
                socket->write(drip.first(1));
                drip.remove(0, 1);
            }
        });
        feed.start(100ms);
        QTRY_COMPARE_WITH_TIMEOUT(checker.jobsInFlight(), 0, 30'000);
        QVERIFY(!drip.isEmpty()); // ended before the answer was whole
        QCOMPARE(checker.statusText(), kOffline);
        QVERIFY(!checker.available());
    }

    void requestIsUncachedWithTenSecondTimeout()
    {
        m_server->hold = true;
        UpdateChecker::Options options = optionsFor(m_server->manifestURL());
        options.buildNumberText = u"41"_s;
        // Checked on untouched options, so these two lines pin the defaults that other tests rely
        // on.
        QCOMPARE(options.timeout, 10s);
        QCOMPARE(options.deadline, 30s);
        UpdateChecker checker(m_opener, options);
        checker.check();

        QTRY_COMPARE_WITH_TIMEOUT(m_server->held.size(), 1, 30'000);
        const QByteArray sent = m_server->requests.first();
        QVERIFY(sent.startsWith("GET /apps/vyre-p0/runner.json HTTP/1.1\r\n"));
        // Either header would let a server answer 304 without a body, leaving no manifest to read.
        QVERIFY(!sent.contains("If-None-Match") && !sent.contains("If-Modified-Since"));
        // Held open without an answer for longer than a second: the fetch's
        // timeout is not some short default.
        QTest::qWait(1500);
        // Still in flight after the wait; the answer sent next must therefore be accepted as if it
        // had come at once.
        QCOMPARE(checker.jobsInFlight(), 1);
        ManifestServer::send(m_server->held.first(), ok(manifest("42")));
        QTRY_COMPARE_WITH_TIMEOUT(checker.jobsInFlight(), 0, 30'000);
        QCOMPARE(checker.statusText(), offered(u"42"_s));
    }

    void missingFetchProgramReadsAsOffline()
    {
        m_server->answer = ok(manifest("42"));
        UpdateChecker::Options options = optionsFor(m_server->manifestURL());
        options.buildNumberText = u"41"_s;
        // The server has a valid offer ready, so an offline status can only come from the program
        // that could not be started.
        options.fetchProgram = m_dir.filePath(u"no-such-program"_s);
        UpdateChecker checker(m_opener, options);
        finishCheck(checker);
        QCOMPARE(checker.statusText(), kOffline);
        QVERIFY(m_server->requests.isEmpty());
    }

    // The fetch program's answer is read up to the largest it may be: a
    // program that writes more is ended and its answer not used.
    void fetchAnswerOverTheLimitReadsAsOffline_data()
    {
        QTest::addColumn<int>("bodyBytes");
        QTest::addColumn<QString>("status");
        QTest::newRow("64 KiB body") << 64 * 1024 << offered("42");
        // 128 times the accepted size, so the program is still writing when the limit is reached.
        QTest::newRow("8 MiB body") << 8 * 1024 * 1024 << kOffline;
    }
    void fetchAnswerOverTheLimitReadsAsOffline()
    {
        QFETCH(int, bodyBytes);
        QFETCH(QString, status);
        const QString body = m_dir.filePath(u"body"_s);
        writeFile(u"body"_s, manifest("42").leftJustified(bodyBytes, ' '));
        const QString program = m_dir.filePath(u"fetch.sh"_s);
        writeFile(u"fetch.sh"_s, QStringLiteral("#!/bin/sh\nprintf 'vyre-fetch body %1\\n'\n"
                                                "cat '%2'\n")
                                     .arg(bodyBytes)
                                     .arg(body)
                                     .toUtf8());
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));
        UpdateChecker::Options options = optionsFor(m_server->manifestURL());
        options.buildNumberText = u"41"_s;
        options.fetchProgram = program;
        UpdateChecker checker(m_opener, options);
        finishCheck(checker);
        QCOMPARE(checker.statusText(), status);
    }

    void badCertificate_data()
    {
        QTest::addColumn<bool>("selfSigned"); // otherwise: signed by the test CA for another name
        QTest::newRow("not trusted") << true;
        QTest::newRow("wrong host") << false;
    }
    void badCertificate()
    {
        QFETCH(bool, selfSigned);
        if (selfSigned)
            serve(m_selfSignedCert, m_selfSignedKey);
        else
            serve(m_wrongHostCert, m_leafKey);
        // A newer build is on offer, so if the certificate were accepted the status would show an
        // update instead of offline.
        m_server->answer = ok(manifest("42"));
        UpdateChecker::Options options = optionsFor(m_server->manifestURL());
        options.buildNumberText = u"41"_s;
        UpdateChecker checker(m_opener, options);
        finishCheck(checker);
        QCOMPARE(checker.statusText(), kOffline);
        QVERIFY(!checker.available());
        QVERIFY(m_server->requests.isEmpty()); // nothing was sent to the unverified peer
    }

    void overlappingChecksLastFinishedWins_data()
    {
        QTest::addColumn<QByteArray>("firstAnswer");
        QTest::addColumn<QByteArray>("lastAnswer");
        QTest::addColumn<QString>("offer");
        QTest::addColumn<QString>("status");

        // The running build is 41: 42 is offered first, then 40 is older and withdraws the offer.
        QTest::newRow("offer, then up to date")
            << ok(manifest("42")) << ok(manifest("40")) << QString() << kUpToDate;
        QTest::newRow("up to date, then offer")
            << ok(manifest("40")) << ok(manifest("43")) << u"43"_s << offered(u"43"_s);
        QTest::newRow("offer, then failure")
            << ok(manifest("42")) << httpAnswer(404, "Not Found", "<html></html>", "text/html")
            << QString() << kOffline;
    }
    void overlappingChecksLastFinishedWins()
    {
        QFETCH(QByteArray, firstAnswer);
        QFETCH(QByteArray, lastAnswer);
        QFETCH(QString, offer);
        QFETCH(QString, status);

        // Holding both requests lets the test choose the order in which the checks finish.
        m_server->hold = true;
        UpdateChecker::Options options = optionsFor(m_server->manifestURL());
        options.buildNumberText = u"41"_s;
        UpdateChecker checker(m_opener, options);
        QSignalSpy jobs(&checker, &UpdateChecker::jobsInFlightChanged);
        checker.check();
        checker.check();
        QCOMPARE(checker.jobsInFlight(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->held.size(), 2, 30'000);
        // Started after both requests have arrived, when neither is answered, so the log holds
        // exactly the two outcomes.
        ChangeLog log(checker);

        // Whichever request came second is answered first.
        ManifestServer::send(m_server->held.at(1), firstAnswer);
        QTRY_COMPARE_WITH_TIMEOUT(checker.jobsInFlight(), 1, 30'000);
        // Read back from the checker, since the first outcome differs from row to row; it becomes
        // the previous status in the second pair of entries.
        const QString firstStatus = checker.statusText();
        const QString firstOffer = checker.available() ? checker.available()->build : QString();
        QVERIFY(firstStatus != kChecking);

        ManifestServer::send(m_server->held.at(0), lastAnswer);
        QTRY_COMPARE_WITH_TIMEOUT(checker.jobsInFlight(), 0, 30'000);
        QCOMPARE(checker.statusText(), status);
        QCOMPARE(checker.available() ? checker.available()->build : QString(), offer);
        // Each job wrote both properties, one right after the other.
        QCOMPARE(log.entries, outcomeEntries(firstOffer, kChecking, firstStatus) +
                                  outcomeEntries(offer, firstStatus, status));
        QCOMPARE(jobs.size(), 4); // 1, 2, 1, 0
    }

    void offerStaysWhileTheNextCheckRuns()
    {
        m_server->answer = ok(manifest("42"));
        UpdateChecker::Options options = optionsFor(m_server->manifestURL());
        options.buildNumberText = u"41"_s;
        UpdateChecker checker(m_opener, options);
        finishCheck(checker);
        const UpdateChecker::Available offer{u"42"_s, QUrl(QString::fromLatin1(kDownload))};
        QCOMPARE(checker.available(), offer);

        // Switched on only now: the first check was answered at once and never entered `held`, so
        // the next request is its first entry.
        m_server->hold = true;
        checker.check();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->held.size(), 1, 30'000);
        // The status does not go back to "checking…" while an earlier result stands, and the offer
        // can still be opened.
        QCOMPARE(checker.statusText(), offered(u"42"_s));
        QCOMPARE(checker.available(), offer);
        checker.openDownload();
        QCOMPARE(m_opener.opened, QList<QUrl>{offer.url});

        // Build 41 equals the running one, so this answer withdraws the offer and the last
        // openDownload() opens nothing more.
        ManifestServer::send(m_server->held.first(), ok(manifest("41")));
        QTRY_COMPARE_WITH_TIMEOUT(checker.jobsInFlight(), 0, 30'000);
        QCOMPARE(checker.statusText(), kUpToDate);
        QVERIFY(!checker.available());
        checker.openDownload();
        QCOMPARE(m_opener.opened.size(), 1);
    }

    void finishedCheckLeavesNoConnectionOpen()
    {
        m_server->hold = true;
        UpdateChecker::Options options = optionsFor(m_server->manifestURL());
        options.buildNumberText = u"42"_s;
        UpdateChecker checker(m_opener, options);
        checker.check();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->held.size(), 1, 30'000);
        // The server offers to keep the connection and never closes it.
        QByteArray keepAlive = ok(manifest("42"));
        // The Content-Length stays, so the client can tell where the answer ends although the
        // connection remains open.
        keepAlive.replace("Connection: close", "Connection: keep-alive");
        const QPointer<QSslSocket> socket = m_server->held.first();
        // Written directly because ManifestServer::send() would close the connection, and here the
        // client has to be the one to do so.
        socket->write(keepAlive);
        QTRY_COMPARE_WITH_TIMEOUT(checker.jobsInFlight(), 0, 30'000);
        QCOMPARE(checker.statusText(), kUpToDate);
        // The checker lets it go at once instead of idling on it for minutes.
        QTRY_VERIFY_WITH_TIMEOUT(!socket || socket->state() != QAbstractSocket::ConnectedState,
                                 30'000);
    }

    void destroyedWhileChecking()
    {
        m_server->hold = true;
        UpdateChecker::Options options = optionsFor(m_server->manifestURL());
        // Far beyond the wait below: only ending the fetches closes the connections.
        options.timeout = 10min;
        // Held by pointer so that it can be destroyed in the middle of the test while both
        // requests are waiting.
        auto checker = std::make_unique<UpdateChecker>(m_opener, options);
        checker->check();
        checker->check();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->held.size(), 2, 30'000);
        checker.reset();
        // The server side sees both connections end; nothing is left behind.
        QTRY_VERIFY_WITH_TIMEOUT(std::none_of(m_server->held.cbegin(), m_server->held.cend(),
                                              [](const QPointer<QSslSocket> &s) {
                                                  // A null pointer means the socket has disconnected
                                                  // and been deleted, so it counts as ended.
                                                  return s && s->state() ==
                                                                  QAbstractSocket::ConnectedState;
                                              }),
                                 30'000);
        QVERIFY(m_opener.opened.isEmpty());
    }
};

// Runs with a QCoreApplication, so no display is needed. The .moc include after it is required
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestUpdateCheckerHttps)
#include "tst_updatechecker_https.moc"
