#pragma once

#include <functional>

/// Process-wide settings made once, at the very start of main().
namespace processSetup {

/// Writing to a pipe or socket whose reader has gone fails with EPIPE
/// instead of ending the process: a launcher or pipeline that stopped
/// reading must not take the application down. Children still get the
/// default action (runChildProcess() restores it).
void ignoreBrokenPipes();

/// Raises the soft limit on open descriptors to the hard limit, so bursts of
/// work (tool runs, connections) have the room the system allows.
void raiseDescriptorLimit();

/// Overwrites, in place, each argument of `argv` for which `hide` is true,
/// so that it no longer shows in the process list (ps, /proc/PID/cmdline).
/// The arguments must have been copied before; argv[0] is never touched.
void hideArguments(int argc, char **argv, const std::function<bool(const char *)> &hide);

/// Whether standard output is a terminal.
bool standardOutputIsTerminal();

} // namespace processSetup
