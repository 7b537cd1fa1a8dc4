// vyre-runner-fetch: fetches one update manifest over HTTPS for the update
// check and writes the answer as ManifestFetch describes, then exits. Run by
// the application only; one request per run.

#include "updates/ManifestFetch.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <cstdio>

namespace {

// Errors that only restate the HTTP status of an answer that did arrive.
// The status is not looked at, so such an answer's body is used like any other.
bool isHttpStatusError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return true;
    default:
        return false;
    }
}

// Writes the whole answer; the exit status says whether the server answered.
int finish(const QByteArray &answer, bool answered)
{
    const bool written = std::fwrite(answer.constData(), 1, size_t(answer.size()), stdout) ==
                             size_t(answer.size()) &&
                         std::fflush(stdout) == 0;
    return written && answered ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    // The output is the answer and nothing else: Qt's own messages (TLS
    // warnings and the like) would corrupt it.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QCoreApplication app(argc, argv);

    const std::optional<ManifestFetch::Request> request =
        ManifestFetch::parseArguments(app.arguments().mid(1));
    if (!request)
        return finish(ManifestFetch::encodeFailure(QStringLiteral("bad arguments")), false);

    QNetworkRequest get(request->url);
    get.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    get.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    get.setTransferTimeout(int(request->timeout.count()));
    if (!request->trustedCertificates.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // An unreadable file trusts nothing: the fetch then fails.
        ssl.setCaCertificates(QSslCertificate::fromPath(request->trustedCertificates));
        get.setSslConfiguration(ssl);
    }

    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(get);
    // Never more than one byte past the largest body is held: a larger body
    // ends the transfer as soon as it shows, whatever its length header said.
    reply->setReadBufferSize(ManifestFetch::kMaxBodyBytes + 1);
    auto tooLarge = [reply] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        return reply->bytesAvailable() > ManifestFetch::kMaxBodyBytes ||
               (length.isValid() && length.toLongLong() > ManifestFetch::kMaxBodyBytes);
    };
    auto refuseIfTooLarge = [reply, tooLarge] {
        if (!tooLarge())
            return;
        QObject::disconnect(reply, nullptr, nullptr, nullptr);
        reply->abort();
        QCoreApplication::exit(finish(
            ManifestFetch::encodeFailure(
                QStringLiteral("manifest larger than %1 bytes").arg(ManifestFetch::kMaxBodyBytes)),
            false));
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &app, refuseIfTooLarge);
    QObject::connect(reply, &QNetworkReply::readyRead, &app, refuseIfTooLarge);
    QObject::connect(reply, &QNetworkReply::finished, &app, [reply, refuseIfTooLarge, tooLarge] {
        if (tooLarge())
            return refuseIfTooLarge();
        const QNetworkReply::NetworkError error = reply->error();
        const bool answered =
            error == QNetworkReply::NoError ||
            (isHttpStatusError(error) &&
             reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());
        QCoreApplication::exit(
            answered ? finish(ManifestFetch::encodeBody(reply->readAll()), true)
                     : finish(ManifestFetch::encodeFailure(reply->errorString()), false));
    });
    return QCoreApplication::exec();
}
