#include "platform/posix/FolderRules.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace folderRules {

namespace {

bool isAbsolute(const std::string &path)
{
    return !path.empty() && path.front() == '/';
}

// Whether `path` is `home` or lies inside it.
bool inside(const std::string &path, const std::string &home)
{
    return path == home || home == "/" ||
           (path.size() > home.size() && path.compare(0, home.size(), home) == 0 &&
            path[home.size()] == '/');
}

// Creates the folder `path` with mode 0700 whatever the umask, unless it is
// inside a foreign home; true when it was created or is there already.
bool createFolder(const std::string &path, const std::string &home)
{
    if (isAbsolute(home) && inside(path, cleanPath(home)) && foreignHome(home)) {
        struct stat st = {};
        if (lstat(path.c_str(), &st) == 0)
            return true; // there already
        errno = EPERM;   // not ours to make
        return false;
    }
    if (mkdir(path.c_str(), 0700) == 0) {
        chmod(path.c_str(), 0700); // whatever bits the umask took
        return true;
    }
    return errno == EEXIST;
}

// Makes `path` a directory of this user's that only this user can enter:
// created with mode 0700 when missing, else it must be a real directory (not
// a symbolic link) owned by the user, and its mode is narrowed to 0700.
bool makePrivateDirectory(const std::string &path, const std::string &home)
{
    if (!createFolder(path, home))
        return false;
    struct stat st = {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return false;
    if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0)
        return false;
    return isPrivateDirectory(path);
}

} // namespace

bool foreignHome(const std::string &home)
{
    if (!isAbsolute(home))
        return false;
    struct stat st = {};
    return stat(home.c_str(), &st) != 0 || st.st_uid != geteuid();
}

bool makeUserFolder(const std::string &path, const std::string &home)
{
    if (!isAbsolute(path))
        return false;
    const std::string clean = cleanPath(path);
    std::size_t from = 1;
    while (from <= clean.size()) {
        std::size_t to = clean.find('/', from);
        if (to == std::string::npos)
            to = clean.size();
        if (!createFolder(clean.substr(0, to), home))
            return false;
        from = to + 1;
    }
    struct stat st = {};
    return stat(clean.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string cleanPath(const std::string &path)
{
    if (path.empty())
        return path;
    const bool absolute = isAbsolute(path);
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (from <= path.size()) {
        std::size_t to = path.find('/', from);
        if (to == std::string::npos)
            to = path.size();
        const std::string part = path.substr(from, to - from);
        from = to + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == ".." && !parts.empty() && parts.back() != "..") {
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += '/';
        out += parts[i];
    }
    return out.empty() ? std::string(".") : out;
}

std::string userCacheHome(const char *xdgCacheHome, const char *home)
{
    const std::string xdg = xdgCacheHome ? xdgCacheHome : "";
    if (isAbsolute(xdg))
        return cleanPath(xdg);
    const std::string h = home && *home ? cleanPath(home) : std::string("/");
    return h == "/" ? std::string("/.cache") : h + "/.cache";
}

bool isPrivateDirectory(const std::string &path)
{
    if (path.empty())
        return false;
    struct stat st = {};
    if (lstat(path.c_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

std::optional<RuntimeDir> privateRuntimeDir(const std::string &xdgRuntimeDir,
                                            const std::string &cacheHome, const std::string &home)
{
    // The very path that is given back is the one checked: "link/" would
    // pass as the directory the link leads to, "link" would not.
    const std::string xdg = cleanPath(xdgRuntimeDir);
    if (isAbsolute(xdg) && isPrivateDirectory(xdg))
        return RuntimeDir{xdg, false};

    if (!isAbsolute(cacheHome))
        return std::nullopt;
    const std::string cache = cleanPath(cacheHome);
    if (!makeUserFolder(cache, home))
        return std::nullopt;
    const std::string app = (cache == "/" ? std::string() : cache) + "/vyre-runner";
    const std::string run = app + "/run";
    if (!makePrivateDirectory(app, home) || !makePrivateDirectory(run, home))
        return std::nullopt;
    return RuntimeDir{run, true};
}

} // namespace folderRules
