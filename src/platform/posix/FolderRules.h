#pragma once

#include <optional>
#include <string>

// The rules for this user's private folders, without Qt: the start program
// applies them before it loads any library, and PrivateFolders.cpp (the Qt
// side) converts at its edge, so they exist once. Paths are the system's
// bytes.
namespace folderRules {

/// `path` with repeated separators, "." and resolvable ".." removed and no
/// trailing separator (the root stays "/"): what QDir::cleanPath gives.
std::string cleanPath(const std::string &path);

/// The user's cache folder: `xdgCacheHome` when it is an absolute path, else
/// `<home>/.cache` (with "/" for an empty `home`).
std::string userCacheHome(const char *xdgCacheHome, const char *home);

/// Whether `path` is a directory (not a symbolic link) owned by this user
/// that grants nothing to group or others.
bool isPrivateDirectory(const std::string &path);

/// Whether `home` (the HOME variable's value) names a folder that another
/// user owns, or none at all: nothing may be created inside it then (a
/// program run as root with a user's HOME would leave folders the user
/// cannot change). False for an empty or relative `home`.
bool foreignHome(const std::string &home);

/// Makes the absolute `path` and every missing folder above it, each one it
/// creates with mode 0700 whatever the umask (as XDG folders are made), none
/// inside a foreign `home` (see foreignHome()). True when `path` then is a
/// directory; otherwise errno says why (EPERM: inside a foreign home).
bool makeUserFolder(const std::string &path, const std::string &home);

struct RuntimeDir
{
    std::string path;
    /// True when `xdgRuntimeDir` could not be used and the folder in the
    /// cache folder was taken instead.
    bool fallback = false;
};

/// A folder only this user can use for the instance's socket and lock:
/// `xdgRuntimeDir` when it names a directory owned by the user that no one
/// else may enter, else `<cacheHome>/vyre-runner/run`. The cache folder is
/// made when missing (makeUserFolder()); both levels below it are created
/// with mode 0700 when missing, and existing ones must be real directories
/// (not symbolic links) owned by the user, their mode narrowed to 0700.
/// Nothing is created inside a foreign `home`. Nothing when no such folder
/// can be had.
std::optional<RuntimeDir> privateRuntimeDir(const std::string &xdgRuntimeDir,
                                            const std::string &cacheHome, const std::string &home);

} // namespace folderRules
