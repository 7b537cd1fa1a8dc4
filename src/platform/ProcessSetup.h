#pragma once

#include <functional>
#include <string>
#include <vector>

/// Process-wide settings made once, at the very start of main().
namespace processSetup {

/// Writing to a pipe or socket whose reader has gone fails with EPIPE
/// instead of ending the process: a launcher or pipeline that stopped
/// reading must not take the application down. Children still get the
/// default action (runChildProcess() restores it).
void ignoreBrokenPipes();

/// Makes this process the one that the orphaned descendants of its
/// children are handed to when their parent ends (their subreaper), instead
/// of the system's first process: what a child run leaves behind, however it
/// detached itself (a session or process group of its own), is still found
/// and ended with the run (endChildProcesses() in platform/ChildProcess.h),
/// and reapOrphans() reaps it. Call it before the first child starts. Where
/// the system has no such setting, nothing changes (see docs/porting.md).
void adoptOrphans();

/// Raises the soft limit on open descriptors to the hard limit, so bursts of
/// work (tool runs, connections) have the room the system allows.
void raiseDescriptorLimit();

/// Overwrites, in place, each argument of `argv` for which `hide` is true,
/// so that it no longer shows in the process list (ps, /proc/PID/cmdline).
/// The arguments must have been copied before; argv[0] is never touched.
void hideArguments(int argc, char **argv, const std::function<bool(const char *)> &hide);

/// Runs `program` in place of this process: the same process (same id,
/// standard streams and settings above), with `arguments` as its argument
/// list, the first being its name. Standard output and error are flushed
/// first. Returns only when that fails, with the system's error number.
int replaceProcess(const std::string &program, const std::vector<std::string> &arguments);

/// Whether standard output is a terminal.
bool standardOutputIsTerminal();

} // namespace processSetup
