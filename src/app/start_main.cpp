// The program users start (bin/vyre-runner). It loads no library but the C
// library: a later start hands its links over itself, and a first start
// runs the application in its place (same process, same arguments), so the
// start users wait on at login loads Qt once, in the application itself.
//
// - An instance holds its lock and the arguments are links (or there are
//   none: the running app shows its panel): they are handed over here
//   (LinkHandover, the same code the application's SingleInstance runs),
//   and this program ends with what became of them.
// - Anything else (no instance, an option, no private folder, an error), or
//   the instance ended meanwhile and the lock is free: the application
//   (libexec/vyre-runner/vyre-runner) runs in its place.
//
// Races are settled where they were before: the application claims the
// instance itself, so of two starts that both found none running, one
// becomes the instance and the other hands its links to it.

#include "instance/InstanceFiles.h"
#include "instance/LinkBytes.h"
#include "instance/LinkHandover.h"
#include "platform/PrivateFiles.h"
#include "platform/ProcessSetup.h"
#include "platform/StartChecks.h"
#include "platform/StreamSocket.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// Whether every argument is a link to hand over: none is an option.
bool onlyLinks(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-')
            return false;
    }
    return true;
}

std::string parentOf(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

void say(const std::string &line)
{
    std::fprintf(stderr, "%s%s\n", handoverTexts::kPrefix, line.c_str());
}

/// Hands the links in `argv` to the running instance. Gives this start's
/// exit status, or nothing where the application is to run instead: no
/// instance holds the lock, or it ended meanwhile, or the instance's folder,
/// socket or lock cannot be used (the application says why).
std::optional<int> handOverLinks(int argc, char **argv)
{
    const std::optional<startChecks::InstanceFolder> folder = startChecks::instanceFolder();
    if (!folder)
        return std::nullopt;
    HandoverOptions options;
    options.dir = folder->path;
    const std::uint32_t maxLinkBytes = options.maxLinkBytes;
    LinkHandover handover(std::move(options));
    if (handover.socketPath().size() > StreamSocket::longestPath() ||
        startChecks::probeLock(handoverFiles::lockPath(folder->path, instanceFiles::kName)) !=
            startChecks::LockState::Held)
        return std::nullopt;

    std::vector<std::string> links;
    links.reserve(std::size_t(argc > 1 ? argc - 1 : 0));
    for (int i = 1; i < argc; ++i)
        links.push_back(linkBytes::textOfArgument(argv[i]));
    // A link can carry a pairing token: now that the arguments are copied,
    // they leave the process list, where every local user could read them.
    processSetup::hideArguments(argc, argv, [](const char *) { return true; });

    LockFile lock; // given up before the application runs, which claims it
    const LinkHandover::Result result = handover.handOver(links, lock);
    if (result == LinkHandover::Result::Free || result == LinkHandover::Result::LockFailed)
        return std::nullopt;
    if (folder->fallback)
        say(handoverTexts::runtimeFolderNotice(folder->path));
    for (const int at : handover.notForwarded())
        say(handoverTexts::notForwarded(links[std::size_t(at)], at, int(links.size()),
                                        maxLinkBytes));
    if (result == LinkHandover::Result::Sent)
        return handover.notForwarded().empty() ? 0 : 1;
    say(handover.error());
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    processSetup::ignoreBrokenPipes();
    const std::string self = startChecks::ownProgram();
    if (self.empty()) {
        std::fprintf(stderr, "vyre-runner: cannot find this program's own folder\n");
        return 1;
    }
    // The application gets the arguments as they were given, links included.
    const std::vector<std::string> arguments(argv, argv + argc);
    if (onlyLinks(argc, argv)) {
        if (const std::optional<int> ended = handOverLinks(argc, argv))
            return *ended;
    }
    // This program is in bin/, the application in the programs folder beside it.
    const std::string program =
        parentOf(parentOf(self)) + "/" VYRE_PROGRAMS_SUBDIR "/" + "vyre-runner";
    const int error = processSetup::replaceProcess(program, arguments);
    std::fprintf(stderr, "vyre-runner: cannot run %s: %s\n", program.c_str(), std::strerror(error));
    return 1;
}
