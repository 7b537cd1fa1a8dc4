// One update check with the real checker and fetch program, for
// bench_update.sh: checks against the address given and prints how long it
// took to settle and the peak memory of this process and of the fetch
// program. The check goes to a plain-HTTP loopback server, so no certificate
// set-up is needed; everything past the transfer is the same.
//
// Usage: bench_update_check URL FETCH_PROGRAM GIVE_UP_SECONDS
// Prints "settle-s S", "status TEXT", "peak-rss-kib-app N", "peak-rss-kib-fetch N";
// a check that has not settled by GIVE_UP_SECONDS prints that many seconds
// and "status (not settled)".

#include "platform/UrlOpener.h"
#include "updates/UpdateChecker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace {

class NoOpener : public UrlOpener
{
public:
    void openUrl(const QUrl &) override {}
};

long peakKib(int who)
{
    rusage usage = {};
    return getrusage(who, &usage) == 0 ? usage.ru_maxrss : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_update_check URL FETCH_PROGRAM GIVE_UP_SECONDS\n");
        return 64;
    }
    NoOpener opener;
    UpdateChecker::Options options;
    options.manifestURL = QUrl(QString::fromLocal8Bit(argv[1]));
    options.fetchProgram = QString::fromLocal8Bit(argv[2]);
    options.buildNumberText = QStringLiteral("1");
    UpdateChecker checker(opener, options);

    QElapsedTimer clock;
    auto report = [&](bool settled) {
        std::printf("settle-s %.1f\n", double(clock.elapsed()) / 1000);
        std::printf("status %s\n", settled ? qPrintable(checker.statusText()) : "(not settled)");
        std::printf("peak-rss-kib-app %ld\n", peakKib(RUSAGE_SELF));
        std::printf("peak-rss-kib-fetch %ld\n", peakKib(RUSAGE_CHILDREN));
        std::fflush(stdout);
        // At once: a fetch that is still running is not waited for.
        std::_Exit(0);
    };
    QObject::connect(&checker, &UpdateChecker::jobsInFlightChanged, &app, [&] {
        if (checker.jobsInFlight() == 0)
            report(true);
    });
    QTimer::singleShot(std::chrono::seconds(std::atoi(argv[3])), &app, [&] { report(false); });
    clock.start();
    checker.check();
    return QCoreApplication::exec();
}
