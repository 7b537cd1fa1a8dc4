#pragma once

#include <optional>
#include <string>

// What the program users start asks of the system before it decides which
// program to become: no Qt, so that a first start loads Qt once, in the
// application itself.
namespace startChecks {

struct InstanceFolder
{
    std::string path;
    /// True when XDG_RUNTIME_DIR could not be used and the folder in the
    /// user's cache folder was taken instead.
    bool fallback = false;
};

/// The private folder of the instance's socket and lock, found (and made)
/// by the same rules the application uses (privateRuntimeDir()), from this
/// process's environment. Nothing when there is none, or when it is not a
/// private directory of this user's.
std::optional<InstanceFolder> instanceFolder();

enum class LockState {
    Free,    ///< no one holds it (or the file is not there)
    Held,    ///< another holder has it: an instance runs or is starting
    Unknown, ///< it could not be tried
};

/// Whether the exclusive lock on the file `path` is held by someone, tried
/// without waiting and without creating the file. A lock taken to find out
/// is given up at once.
LockState probeLock(const std::string &path);

/// The path of this process's own program file; empty when the system
/// cannot tell.
std::string ownProgram();

} // namespace startChecks
