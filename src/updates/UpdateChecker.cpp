/*
 * Checks for a newer build by running the fetch program on a background thread and comparing the
 * manifest it returns with the running build. check() starts the coroutine runCheck(), which
 * launches the program, has the answer judged on the pool and resumes to publish the outcome
 * through the two properties. Every failure along the way becomes a status text, not an error for
 * the caller. The set of stop handles lets the destructor end fetches that are still running, and
 * the job scope tells a resumed check whether the checker still exists.
 */
#include "updates/UpdateChecker.h"

#include "core/BackgroundJobs.h"
#include "core/Coroutines.h"
#include "core/StrictJson.h"
#include "platform/ChildProcess.h"
#include "platform/Resources.h"
#include "platform/SettingsStore.h"
#include "platform/UrlOpener.h"
#include "updates/BuildNumber.h"
#include "updates/DownloadUrl.h"
#include "updates/ManifestAddress.h"
#include "updates/ManifestFetch.h"
#include "updates/UpdatesLog.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <QCoroFuture>

#include <algorithm>
#include <limits>

// Stops the build on a bad host, which manifestURL() would otherwise show only at run time as an
// empty address.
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
QString checksOffText()
{
    return QStringLiteral("update checks off");
}
QString updateAvailableText(const QString &build)
{
    return QStringLiteral("update available \u2014 build ") + build;
}

QString configuredBuildText()
{
    return QString::fromUtf8(VYRE_BUILD_NUMBER);
}

// The body the fetch program got from the server; nothing when the transfer
// failed or the program did not run as it should.
std::optional<QByteArray> fetchedBody(const ChildOutcome &outcome)
{
    // A clean exit alone is not enough: output that reached the limit may be cut short, so it is
    // not decoded at all.
    if (outcome.kind != ChildOutcome::Kind::Exited || outcome.exitStatus != 0 ||
        outcome.outputLimitReached)
        return std::nullopt;
    return ManifestFetch::decodeBody(outcome.output);
}

// How a fetch went, for the debug line: the program's end, and the body's
// size or the reason it gave for failing (the first line, shortened).
QString fetchSummary(const ChildOutcome &outcome, const std::optional<QByteArray> &body)
{
    QString ended;
    switch (outcome.kind) {
    case ChildOutcome::Kind::LaunchFailed:
        // Returns at once, since a program that never started has no exit status or answer to
        // describe.
        return QStringLiteral("fetch program not started: ") + outcome.launchErrorText;
    case ChildOutcome::Kind::Exited:
        ended = QStringLiteral("exit %1").arg(outcome.exitStatus);
        break;
    case ChildOutcome::Kind::Signalled:
        ended = QStringLiteral("signal %1").arg(outcome.signalNumber);
        break;
    }
    if (outcome.stopped)
        ended += QStringLiteral(", stopped at the deadline");
    if (body)
        return ended + QStringLiteral(", body of %1 bytes").arg(body->size());
    if (const std::optional<QString> reason = ManifestFetch::decodeFailure(outcome.output))
        return ended + QStringLiteral(", failed: ") + reason->section(u'\n', 0, 0).left(200);
    return ended + QStringLiteral(", no body (%1 bytes of answer)").arg(outcome.output.size());
}

} // namespace

// Defaulted here and not in the class: the checker's constructor takes `Options options = {}`
// inside the class body, where the member initialisers of a nested struct are not yet usable for
// an in-class default.
UpdateChecker::Options::Options() = default;

std::optional<UpdateChecker::Manifest> UpdateChecker::Manifest::decode(const QByteArray &body)
{
    // Strict JSON in UTF-8, nothing a lenient reader would let through.
    if (body.size() > ManifestFetch::kMaxBodyBytes || !body.isValidUtf8() ||
        !isStrictJsonText(body))
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue build = object.value(CodingKeys::build);
    const QJsonValue url = object.value(CodingKeys::url);
    // A missing member reads as undefined, so this test refuses it along with null and numbers:
    // {"build": 42} fails, as 42 is not a string.
    if (!build.isString() || !url.isString())
        return std::nullopt;
    return Manifest{build.toString(), url.toString()};
}

// The status text reads m_options, not the moved-from parameter. That relies on m_options being
// declared before m_statusText, because members are initialised in declaration order.
UpdateChecker::UpdateChecker(UrlOpener &opener, Options options, QObject *parent)
    : QObject(parent), m_opener(opener), m_options(std::move(options)),
      m_statusText(m_options.enabled ? checkingText() : checksOffText())
{
    if (m_options.fetchProgram.isEmpty())
        m_options.fetchProgram =
            applicationProgram(QString::fromLatin1(ManifestFetch::kProgramName));
}

UpdateChecker::~UpdateChecker()
{
    // Fetches still running end with the checker; their jobs see that it is
    // gone and end without touching it.
    m_jobs.close();
    // Each worker holds its own reference to its stop handle, so the handle outlives this set.
    for (const std::shared_ptr<ChildStop> &fetch : m_fetches)
        fetch->request();
}

void UpdateChecker::check()
{
    if (!m_options.enabled) {
        qCDebug(lcUpdates) << "check skipped: update checks are off";
        publish({std::nullopt, checksOffText()});
        return;
    }
    // Text that is not a build number counts as 0, so a manifest with any positive build is then
    // newer.
    const qint64 current = m_options.buildNumberText
                               ? parseBuildNumber(*m_options.buildNumberText).value_or(0)
                               : currentBuildNumber();
    startDetached(runCheck(current));
}

// Runs on the main thread up to the co_await and again after it, while the pool does the blocking
// part. The job is taken first and so released last, after the outcome has been published.
QCoro::Task<> UpdateChecker::runCheck(qint64 current)
{
    const JobScope::Job job = m_jobs.begin();

    ManifestFetch::Request request;
    request.url = m_options.manifestURL;
    // Kept between 1 and the largest int because ManifestFetch::parseArguments() refuses anything
    // outside that range.
    request.timeout = std::clamp(m_options.timeout, std::chrono::milliseconds(1),
                                 std::chrono::milliseconds(std::numeric_limits<int>::max()));
    request.trustedCertificates = m_options.trustedCertificates;
    const QString program = m_options.fetchProgram;
    const QStringList arguments = ManifestFetch::arguments(request);
    auto stop = std::make_shared<ChildStop>();
    m_fetches.insert(stop);

    // However slowly the answer comes, the check ends by the deadline.
    QTimer deadline;
    deadline.setSingleShot(true);
    // Captures the stop handle and not the checker, so a late timeout cannot reach a destroyed
    // object. The stopped run still ends through the co_await below, like any other.
    QObject::connect(&deadline, &QTimer::timeout, [stop] { stop->request(); });
    deadline.start(std::clamp(m_options.deadline, std::chrono::milliseconds(1),
                              std::chrono::milliseconds(std::numeric_limits<int>::max())));

    // The run blocks until the program ends, so it waits on the pool; the
    // answer is judged there too. The program's output is read up to the
    // largest answer it may give.
    qCDebug(lcUpdates).noquote() << "fetch started:"
                                 << request.url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo)
                                 << "current build" << current;
    // Captures copies only, and judge() is static: the checker may be destroyed while this runs on
    // another thread, so nothing here may use a member.
    QFuture<Outcome> fetch = runInBackground([program, arguments, stop, current] {
        QElapsedTimer took;
        took.start();
        const ChildOutcome outcome =
            runChildProcess(program, arguments, {}, stop, ManifestFetch::kMaxAnswerBytes);
        const std::optional<QByteArray> body = fetchedBody(outcome);
        Outcome judged = judge(body, current);
        qCDebug(lcUpdates).noquote()
            << "fetch ended after" << took.elapsed() << "ms:" << fetchSummary(outcome, body) << "->"
            << judged.statusText;
        return judged;
    });
    const Outcome outcome = co_await fetch;
    // Has to come before any use of a member, as the checker may have gone during the wait.
    if (!job.ownerAlive())
        co_return;
    m_fetches.erase(stop);

    publish(outcome);
}

bool UpdateChecker::checksAllowed(const SettingsStore &settings)
{
    // An absent setting becomes empty text, which matches none of the words and leaves checks on.
    // " Off " is trimmed and turns them off, while an unlisted word such as "disabled" does not.
    const QString value = settings.string(kCheckForUpdatesKey).value_or(QString()).trimmed();
    for (const char *off : {"false", "no", "off", "0"}) {
        if (value.compare(QLatin1String(off), Qt::CaseInsensitive) == 0)
            return false;
    }
    return true;
}

UpdateChecker::Outcome UpdateChecker::judge(const std::optional<QByteArray> &body, qint64 current)
{
    if (!body)
        return {std::nullopt, offlineText()};
    const std::optional<Manifest> manifest = Manifest::decode(*body);
    // A body that does not decode gets the same text as no body. The unreadable text is for a
    // manifest that decodes but whose build gives 0.
    if (!manifest)
        return {std::nullopt, offlineText()};

    // A build such as "1.2" does not parse and becomes 0.
    const qint64 remote = parseBuildNumber(manifest->build).value_or(0);
    // An offer needs a larger number and an address that parseDownloadUrl() accepts: with 41
    // running, "42" and an https address are offered, while "41" reads as up to date.
    if (remote > current) {
        if (const std::optional<QUrl> url = parseDownloadUrl(manifest->url))
            return {Available{manifest->build, *url}, updateAvailableText(manifest->build)};
    }
    return {std::nullopt, remote == 0 ? unreadableText() : upToDateText()};
}

// Both signals are sent even when nothing changed. A slot on availableChanged() sees the new offer
// but still the old status text.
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
    // Worked out on the first call and kept, since the host is fixed at build time.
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
    // Shows the text even when it is not a number: "dev" is shown as "dev", though
    // currentBuildNumber() gives 0 for it.
    return text.isEmpty() ? QStringLiteral("?") : text;
}
