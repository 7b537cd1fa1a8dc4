// The program users start (bin/vyre-runner). It loads no Qt: it only decides
// which program runs in its place (same process, same arguments), so the
// start users wait on at login loads Qt once, in the application itself.
//
// - An instance holds its lock and the arguments are links (or there are
//   none: the running app shows its panel): the forwarder
//   (libexec/vyre-runner/vyre-runner-forward) hands them over.
// - Anything else (no instance, an option, no private folder, an error): the
//   application (libexec/vyre-runner/vyre-runner) at once.
//
// Races are settled where they were before: the application claims the
// instance itself, and the forwarder runs the application when the
// instance has gone meanwhile.

#include "instance/InstanceFiles.h"
#include "platform/ProcessSetup.h"
#include "platform/StartChecks.h"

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

bool instanceRuns()
{
    const std::optional<std::string> folder = startChecks::instanceFolder();
    return folder && startChecks::probeLock(*folder + '/' + instanceFiles::kName +
                                            instanceFiles::kLockSuffix) ==
                         startChecks::LockState::Held;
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
    // This program is in bin/, the others in the programs folder beside it.
    const std::string programs = parentOf(parentOf(self)) + "/" VYRE_PROGRAMS_SUBDIR "/";
    const std::string program =
        programs + (onlyLinks(argc, argv) && instanceRuns() ? "vyre-runner-forward" : "vyre-runner");
    const std::vector<std::string> arguments(argv, argv + argc);
    const int error = processSetup::replaceProcess(program, arguments);
    std::fprintf(stderr, "vyre-runner: cannot run %s: %s\n", program.c_str(), std::strerror(error));
    return 1;
}
