#include "updates/UpdateChecker.h"

#include "core/BackgroundJobs.h"
#include "core/Tasks.h"
#include "platform/UrlOpener.h"
#include "updates/BuildNumber.h"
#include "updates/DownloadUrl.h"
#include "updates/ManifestAddress.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <QCoroFuture>
#include <QCoroNetworkReply>

#include <algorithm>
#include <limits>

static_assert(isValidManifestHost(VYRE_MANIFEST_HOST),
              "VYRE_MANIFEST_HOST must be a host name or a bracketed IPv6 address, optionally "
              "followed by :port, and nothing else");

namespace {

QString checkingText()
{
    return QStringLiteral("checking\u2026");
}
QString offlineText()
{
    return QStringLiteral("couldn't check (offline?)");
}
QString upToDateText()
{
    return QStringLiteral("up to date");
}
QString unreadableText()
{
    return QStringLiteral("manifest unreadable");
}
QString updateAvailableText(const QString &build)
{
    return QStringLiteral("update available \u2014 build ") + build;
}

QString configuredBuildText()
{
    return QString::fromUtf8(VYRE_BUILD_NUMBER);
}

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

// The body of a finished reply, or nothing when the transfer itself failed.
std::optional<QByteArray> receivedBody(QNetworkReply &reply)
{
    const QNetworkReply::NetworkError error = reply.error();
    const bool answered = error == QNetworkReply::NoError ||
                          (isHttpStatusError(error) &&
                           reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());
    if (!answered)
        return std::nullopt;
    return reply.readAll();
}

/// The TLS library loaded and its default configuration built, once per
/// process and off the main thread. The first HTTPS request would otherwise do
/// it on the main thread, which takes tens of milliseconds (loading the
/// library and its providers, reading the system's settings).
QFuture<void> tlsReady()
{
    static const QFuture<void> ready =
        runInBackground([] { (void)QSslConfiguration::defaultConfiguration(); });
    return ready;
}

} // namespace

UpdateChecker::Options::Options() = default;

std::optional<UpdateChecker::Manifest> UpdateChecker::Manifest::decode(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue build = object.value(CodingKeys::build);
    const QJsonValue url = object.value(CodingKeys::url);
    if (!build.isString() || !url.isString())
        return std::nullopt;
    return Manifest{build.toString(), url.toString()};
}

UpdateChecker::UpdateChecker(UrlOpener &opener, Options options, QObject *parent)
    : QObject(parent), m_opener(opener), m_options(std::move(options)),
      m_network(new QNetworkAccessManager(this)), m_statusText(checkingText())
{
    // Nothing stays open between checks: a kept-alive connection holds the
    // server's socket and wakes the network thread when it expires minutes
    // later, and the thread itself is only needed while a check runs. Queued,
    // so the last reply's finished signal has returned first.
    connect(
        this, &UpdateChecker::jobsInFlightChanged, this,
        [this] {
            if (m_jobs.inFlight() == 0)
                m_network->clearConnectionCache();
        },
        Qt::QueuedConnection);
}

UpdateChecker::~UpdateChecker()
{
    // A reply deleted before it finishes would never wake the job waiting
    // for it. Aborting finishes it now; the job sees that the checker is
    // gone and ends without touching it.
    m_jobs.close();
    const auto replies = m_network->findChildren<QNetworkReply *>();
    for (QNetworkReply *reply : replies) {
        if (!reply->isFinished())
            reply->abort();
    }
}

void UpdateChecker::check()
{
    const qint64 current = m_options.buildNumberText
                               ? parseBuildNumber(*m_options.buildNumberText).value_or(0)
                               : currentBuildNumber();
    startDetached(runCheck(current));
}

QCoro::Task<> UpdateChecker::runCheck(qint64 current)
{
    const JobScope::Job job = m_jobs.begin();

    if (m_options.manifestUrl.scheme() == QLatin1String("https")) {
        const QFuture<void> ready = tlsReady();
        co_await ready;
        if (!job.ownerAlive())
            co_return;
    }

    QNetworkRequest request(m_options.manifestUrl);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(
        int(std::clamp<qint64>(m_options.timeout.count(), 1, std::numeric_limits<int>::max())));
    if (m_options.ssl)
        request.setSslConfiguration(*m_options.ssl);

    QNetworkReply *reply = m_network->get(request);
    co_await reply;
    // The job resumes inside the reply's finished signal: the reply may
    // only be released later, never deleted here.
    reply->deleteLater();
    if (!job.ownerAlive())
        co_return;

    publish(judge(receivedBody(*reply), current));
}

UpdateChecker::Outcome UpdateChecker::judge(const std::optional<QByteArray> &body, qint64 current)
{
    if (!body)
        return {std::nullopt, offlineText()};
    const std::optional<Manifest> manifest = Manifest::decode(*body);
    if (!manifest)
        return {std::nullopt, offlineText()};

    const qint64 remote = parseBuildNumber(manifest->build).value_or(0);
    if (remote > current) {
        if (const std::optional<QUrl> url = parseDownloadUrl(manifest->url))
            return {Available{manifest->build, *url}, updateAvailableText(manifest->build)};
    }
    return {std::nullopt, remote == 0 ? unreadableText() : upToDateText()};
}

void UpdateChecker::publish(const Outcome &outcome)
{
    m_available = outcome.available;
    Q_EMIT availableChanged();
    m_statusText = outcome.statusText;
    Q_EMIT statusTextChanged();
}

void UpdateChecker::openDownload()
{
    if (m_available)
        m_opener.openUrl(m_available->url);
}

QUrl UpdateChecker::manifestURL()
{
    static const QUrl url =
        manifestUrlForHost(QString::fromUtf8(VYRE_MANIFEST_HOST)).value_or(QUrl());
    return url;
}

qint64 UpdateChecker::currentBuildNumber()
{
    return parseBuildNumber(configuredBuildText()).value_or(0);
}

QString UpdateChecker::currentBuildText()
{
    const QString text = configuredBuildText();
    return text.isEmpty() ? QStringLiteral("?") : text;
}
