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

// Makes `path` a directory of this user's that only this user can enter:
// created with mode 0700 when missing, else it must be a real directory (not
// a symbolic link) owned by the user, and its mode is narrowed to 0700.
bool makePrivateDirectory(const std::string &path)
{
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st = {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return false;
    if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0)
        return false;
    return isPrivateDirectory(path);
}

// Makes the absolute `path` and every missing folder on the way (the mode
// the umask leaves); true when it then is a directory.
bool makePath(const std::string &path)
{
    std::string at;
    std::size_t from = 1;
    while (from <= path.size()) {
        std::size_t to = path.find('/', from);
        if (to == std::string::npos)
            to = path.size();
        at = path.substr(0, to);
        if (mkdir(at.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
        from = to + 1;
    }
    struct stat st = {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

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
                                            const std::string &cacheHome)
{
    // The very path that is given back is the one checked: "link/" would
    // pass as the directory the link leads to, "link" would not.
    const std::string xdg = cleanPath(xdgRuntimeDir);
    if (isAbsolute(xdg) && isPrivateDirectory(xdg))
        return RuntimeDir{xdg, false};

    if (!isAbsolute(cacheHome))
        return std::nullopt;
    const std::string cache = cleanPath(cacheHome);
    if (!makePath(cache))
        return std::nullopt;
    const std::string app = (cache == "/" ? std::string() : cache) + "/vyre-runner";
    const std::string run = app + "/run";
    if (!makePrivateDirectory(app) || !makePrivateDirectory(run))
        return std::nullopt;
    return RuntimeDir{run, true};
}

} // namespace folderRules
