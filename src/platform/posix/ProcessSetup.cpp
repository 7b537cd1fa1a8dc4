#include "platform/ProcessSetup.h"

#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

namespace processSetup {

void ignoreBrokenPipes()
{
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

void raiseDescriptorLimit()
{
    rlimit limit = {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    (void)setrlimit(RLIMIT_NOFILE, &limit); // the old limit stays when refused
}

void hideArguments(int argc, char **argv, const std::function<bool(const char *)> &hide)
{
    // The process list shows the memory the arguments were passed in, so
    // the bytes themselves are overwritten; the argument stays, empty.
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && hide(argv[i]))
            std::memset(argv[i], 0, std::strlen(argv[i]));
    }
}

bool standardOutputIsTerminal()
{
    return isatty(STDOUT_FILENO) == 1;
}

} // namespace processSetup
