#pragma once

#include <QtGlobal>

#include <chrono>

/// How long each command of the helper tool may run, and how much one run
/// may print, before the application ends the run (SIGTERM to it and all it
/// started, SIGKILL after a short grace; past the output limit at once) and
/// the panel says so. A slow tool stays well within the deadlines; the
/// manual page lists them. Tests shorten them.
struct ToolLimits
{
    /// "activate": the pairing itself, which may wait for the other device.
    std::chrono::milliseconds pairing{120'000};
    /// "register", once per selected client.
    std::chrono::milliseconds registration{60'000};
    /// "status" and "runner-status": the probes of the launch and of Refresh.
    std::chrono::milliseconds probe{30'000};
    /// "configure-watch": handing a watched folder over.
    std::chrono::milliseconds watchSetup{60'000};
    /// Standard output and error of one run together, the same order as the
    /// update check's answer.
    qsizetype outputBytes = 16 * 1024 * 1024;
};
