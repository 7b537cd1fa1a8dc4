#pragma once

#include "core/JobScope.h"

#include <QByteArray>
#include <QLatin1String>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <set>

class ChildStop;
class SettingsStore;
class UrlOpener;

/// The setting that turns update checks off (for packagers and
/// administrators); checks are on when it is absent.
inline const QString kCheckForUpdatesKey = QStringLiteral("vyre.runner.checkForUpdates");

/// Learns about newer builds from the update manifest and offers the
/// newest one's download page. It never downloads anything itself.
///
/// Main thread only. Every finished check writes `available` first and
/// `statusText` second; overlapping checks are not cancelled, the one that
/// finishes last decides what stays.
class UpdateChecker : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    Q_PROPERTY(int jobsInFlight READ jobsInFlight NOTIFY jobsInFlightChanged)

public:
    /// A newer build on offer.
    struct Available
    {
        /// The build number exactly as the manifest wrote it.
        QString build;
        /// Where that build is downloaded from.
        QUrl url;

        friend bool operator==(const Available &, const Available &) = default;
    };

    /// The update manifest: a JSON object whose "build" and "url" members
    /// must both be strings; other members are ignored.
    struct Manifest
    {
        /// The JSON member names, spelled as in the manifest.
        struct CodingKeys
        {
            static constexpr QLatin1String build{"build"};
            static constexpr QLatin1String url{"url"};
        };

        QString build;
        QString url;

        /// Strictly decodes a fetched body; nothing when it is not a JSON
        /// object with string members "build" and "url".
        static std::optional<Manifest> decode(const QByteArray &body);

        friend bool operator==(const Manifest &, const Manifest &) = default;
    };

    /// What one finished check publishes.
    struct Outcome
    {
        std::optional<Available> available;
        QString statusText;

        friend bool operator==(const Outcome &, const Outcome &) = default;
    };

    struct Options
    {
        Options();

        /// Where the manifest is fetched from.
        QUrl manifestURL = UpdateChecker::manifestURL();
        /// The program that fetches the manifest (ManifestFetch); the one
        /// installed with the application when empty.
        QString fetchProgram;
        /// A PEM file with the only certificates trusted for the fetch; the
        /// system's trusted certificates when empty.
        QString trustedCertificates;
        /// The fetch fails when no data moves for this long.
        std::chrono::milliseconds timeout = std::chrono::seconds(10);
        /// The whole check ends by then, however slowly data keeps coming.
        std::chrono::milliseconds deadline = std::chrono::seconds(30);
        /// Stands in for the running build's number text.
        std::optional<QString> buildNumberText;
        /// False: no check fetches anything; the status reads "update checks
        /// off" from the start.
        bool enabled = true;
    };

    explicit UpdateChecker(UrlOpener &opener, Options options = {}, QObject *parent = nullptr);
    ~UpdateChecker() override;

    /// One-line result of the last finished check ("checking…" before).
    QString statusText() const { return m_statusText; }
    /// The newer build on offer, present only while the last finished check
    /// found one.
    std::optional<Available> available() const { return m_available; }
    /// Checks started that have not yet published their outcome.
    int jobsInFlight() const { return m_jobs.inFlight(); }

    /// Starts a check and returns at once; the outcome arrives later.
    void check();
    /// Opens the offered download URL with the system's handler; does
    /// nothing when there is no offer. Changes no property.
    void openDownload();

    /// The manifest's address: https, the manifest host of this build, the
    /// fixed path. Empty when the configured host is unusable.
    static QUrl manifestURL();
    /// The running build's number; 0 when the build has none or it is not
    /// a number.
    static qint64 currentBuildNumber();
    /// The running build's number text as configured, "?" when there is none.
    static QString currentBuildText();
    /// Whether the settings allow update checks: yes unless the setting
    /// kCheckForUpdatesKey says "false", "no", "off" or "0" (any case).
    static bool checksAllowed(const SettingsStore &settings);

    /// Judges a fetched body (nothing when the fetch failed) against the
    /// running build's number.
    static Outcome judge(const std::optional<QByteArray> &body, qint64 current);

Q_SIGNALS:
    void statusTextChanged();
    void availableChanged();
    void jobsInFlightChanged();

private:
    QCoro::Task<> runCheck(qint64 current);
    void publish(const Outcome &outcome);

    UrlOpener &m_opener;
    Options m_options;
    /// One per fetch still running, to end it when the checker goes.
    std::set<std::shared_ptr<ChildStop>> m_fetches;
    QString m_statusText;
    std::optional<Available> m_available;
    JobScope m_jobs{[this] { Q_EMIT jobsInFlightChanged(); }};
};
