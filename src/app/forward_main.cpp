// The forwarder (libexec/vyre-runner/vyre-runner-forward): the program users
// start (start_main.cpp) runs it in its own place when an instance holds
// the lock and the arguments are links. It hands the links to the running
// instance having loaded Qt Core alone: no display, fonts or session bus,
// and none of the libraries that need them. Anything else (the instance
// ended meanwhile, an error in the arguments) runs the application
// (libexec/vyre-runner/vyre-runner, main.cpp) in place of this one: same
// process, same arguments. The application claims the instance itself, so
// of two starts that both found none running, one becomes the instance and
// hands its links to it.

#include "app/CommandLine.h"
#include "app/InstanceClaim.h"
#include "instance/SingleInstance.h"
#include "platform/LocalSocket.h"
#include "platform/ProcessSetup.h"
#include "platform/Resources.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <optional>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    processSetup::ignoreBrokenPipes();
    // The application gets the arguments as they were given, links included.
    const std::vector<std::string> arguments(argv, argv + argc);
    const CommandLine cl = parseCommandLine(argc, argv);
    if (cl.error.isEmpty() && !cl.help && !cl.version && !cl.status) {
        hideLinks(cl, argc, argv);
        SingleInstance instance;
        if (const std::optional<int> ended = forwardToInstance(instance, cl))
            return *ended;
    }
    // Only to find the application next to this program.
    const QString application = [&] {
        QCoreApplication app(argc, argv);
        return applicationProgram(QStringLiteral("vyre-runner"));
    }();
    const int error = processSetup::replaceProcess(QFile::encodeName(application).toStdString(),
                                                   arguments);
    QTextStream(stderr) << "vyre-runner: cannot run the application " << application << ": "
                        << systemErrorText(error) << '\n';
    return 1;
}
