#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <optional>

/// How the update check and its fetch program talk. The fetch runs in a
/// short-lived program of its own, so the application never loads the
/// network and TLS libraries: they are needed for one small download now
/// and then, and would otherwise stay in memory for the life of the tray.
///
/// The program is given the request on its command line and writes one
/// answer to its output: "vyre-fetch body <n>\n" and the n bytes of the body
/// when the server answered, or "vyre-fetch failed\n" and a reason when the
/// transfer failed. Nothing else is written.
namespace ManifestFetch {

/// The name of the fetch program, next to the application's other programs.
inline constexpr char kProgramName[] = "vyre-runner-fetch";

/// The largest body taken: a manifest is a few hundred bytes. A larger one
/// fails the transfer as soon as it is seen to be larger.
inline constexpr qsizetype kMaxBodyBytes = 64 * 1024;
/// The largest answer the program writes (a body answer's header included).
inline constexpr qsizetype kMaxAnswerBytes = kMaxBodyBytes + 64;

struct Request
{
    QUrl url;
    /// The fetch fails when no data moves for this long.
    std::chrono::milliseconds timeout{10'000};
    /// A PEM file holding the only certificates trusted for the fetch; the
    /// system's trusted certificates when empty.
    QString trustedCertificates;

    friend bool operator==(const Request &, const Request &) = default;
};

/// The fetch program's arguments for `request`.
QStringList arguments(const Request &request);
/// The request named by the fetch program's arguments; nothing when they are
/// not what arguments() makes.
std::optional<Request> parseArguments(const QStringList &arguments);

/// The answer for a server's `body`.
QByteArray encodeBody(const QByteArray &body);
/// The answer for a transfer that failed, with a reason for people.
QByteArray encodeFailure(const QString &reason);
/// The body carried by a program's whole `output`; nothing when the transfer
/// failed or the output is not exactly one body answer.
std::optional<QByteArray> decodeBody(const QByteArray &output);
/// The reason carried by a failure answer; nothing when `output` is not one.
std::optional<QString> decodeFailure(const QByteArray &output);

} // namespace ManifestFetch
