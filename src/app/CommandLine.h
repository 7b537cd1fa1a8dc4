#pragma once

#include <QString>
#include <QStringList>

/// What the command line asks for:
/// - `vyre-runner [LINK…]`: run, or hand the links to the running instance;
/// - `vyre-runner --status [--timeout SECONDS] [LINK…]`: print the panel as
///   text once the work has settled;
/// - `vyre-runner --version`: print the version and build number;
/// - `vyre-runner --diagnose`: print what a problem report needs, then exit.
struct CommandLine
{
    static constexpr int kDefaultTimeoutSeconds = 30;
    static constexpr int kMaxTimeoutSeconds = 24 * 60 * 60;

    bool status = false;
    int timeoutSeconds = kDefaultTimeoutSeconds;
    /// Every other argument, in order, as given (the link handler judges them).
    QStringList links;
    bool help = false;
    bool version = false;
    bool diagnose = false;
    /// Set when the arguments are not understood; the rest is then meaningless.
    QString error;
};

/// Reads `arguments` (program name first, as QCoreApplication::arguments()).
CommandLine parseCommandLine(const QStringList &arguments);
/// The same, from main()'s `argc` and `argv` (in the local 8-bit encoding).
CommandLine parseCommandLine(int argc, char **argv);

/// A link can carry a pairing token: once the arguments have been copied,
/// the links of `cl` leave the process list, where every local user could
/// read them.
void hideLinks(const CommandLine &cl, int argc, char **argv);

/// The usage text for --help and for errors.
QString commandLineUsage();

/// What --version prints: the version and the running build's number ("?"
/// when the build has none), e.g. "vyre-runner 0.1 (build 41)".
QString versionText();
