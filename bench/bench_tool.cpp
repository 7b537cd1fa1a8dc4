// Helper-tool runner figures, each a ratio against a plain C baseline
// measured in the same run and the same process:
//   tool_run_overhead_ratio   median runMokuMcp of a trivial tool / median
//                             posix_spawn + read + waitpid of the same tool
//   capture_throughput_ratio  runMokuMcp throughput capturing 256 MiB / plain
//                             pipe-read throughput of the same producer (the
//                             capture itself, without the output limit the
//                             application's runs keep)
//   capture_peak_rss_ratio    peak resident memory of a process doing one such
//                             capture / the output size

#include "baseline_spawn.h"
#include "tool/MokuMcp.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The paths of a capture without an output limit.
ToolPaths unlimited(const QString &resDir)
{
    ToolPaths paths{resDir, QString()};
    paths.limits.outputBytes = -1;
    return paths;
}

// Puts `program` in a fresh resources folder under the name moku-mcp.
ToolPaths toolPathsFor(const QTemporaryDir &dir, const QString &program, const QString &sub)
{
    const QString res = dir.filePath(sub);
    QDir().mkpath(res);
    QFile::copy(program, res + QStringLiteral("/moku-mcp"));
    return {res, QString()};
}

constexpr long kCaptureMiB = 256;
constexpr size_t kCaptureBytes = size_t(kCaptureMiB) << 20;

int captureOnce(const QString &resDir)
{
    const ToolResult r = runMokuMcp({QString::number(kCaptureMiB)}, {}, unlimited(resDir));
    if (!r.ok() || size_t(r.outputUtf8().size()) != kCaptureBytes)
        return 1;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%ld\n", usage.ru_maxrss); // KiB
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::string(argv[1]) == "--capture-once")
        return captureOnce(QString::fromLocal8Bit(argv[2]));

    const QString binDir = QCoreApplication::applicationDirPath();
    QTemporaryDir dir;
    const QString trivial = binDir + QStringLiteral("/bench_trivial_tool");
    const QString producer = binDir + QStringLiteral("/bench_producer");
    const ToolPaths trivialPaths = toolPathsFor(dir, trivial, QStringLiteral("trivial"));
    const ToolPaths producerPaths =
        unlimited(toolPathsFor(dir, producer, QStringLiteral("producer")).resourcesDir);
    const std::string trivialTool =
        (trivialPaths.resourcesDir + QStringLiteral("/moku-mcp")).toStdString();
    const std::string producerTool =
        (producerPaths.resourcesDir + QStringLiteral("/moku-mcp")).toStdString();

    // Trivial tool: interleave the two so load changes hit both alike.
    const int rounds = 400;
    std::vector<double> ours, base;
    std::vector<char> small(4096);
    char *trivialArgv[] = {const_cast<char *>(trivialTool.c_str()), const_cast<char *>("status"),
                           nullptr};
    for (int i = 0; i < rounds + 20; ++i) {
        auto t0 = Clock::now();
        const ToolResult r = runMokuMcp({QStringLiteral("status")}, {}, trivialPaths);
        auto t1 = Clock::now();
        const long long n =
            baseline_spawn_capture(trivialTool.c_str(), trivialArgv, small.data(), small.size());
        auto t2 = Clock::now();
        if (!r.ok() || r.output() != QLatin1String("ok\n") || n != 3) {
            std::fprintf(stderr, "trivial tool run failed\n");
            return 1;
        }
        if (i >= 20) { // warm-up
            ours.push_back(seconds(t1 - t0));
            base.push_back(seconds(t2 - t1));
        }
    }
    std::printf("tool_run_median_us %.1f\n", median(ours) * 1e6);
    std::printf("baseline_spawn_median_us %.1f\n", median(base) * 1e6);
    std::printf("tool_run_overhead_ratio %.3f\n", median(ours) / median(base));

    // 256 MiB capture.
    std::vector<double> oursCap, baseCap;
    std::string mib = std::to_string(kCaptureMiB);
    char *producerArgv[] = {const_cast<char *>(producerTool.c_str()), mib.data(), nullptr};
    for (int i = 0; i < 5; ++i) {
        auto t0 = Clock::now();
        {
            const ToolResult r = runMokuMcp({QString::number(kCaptureMiB)}, {}, producerPaths);
            if (!r.ok() || size_t(r.outputUtf8().size()) != kCaptureBytes) {
                std::fprintf(stderr, "capture failed\n");
                return 1;
            }
        }
        auto t1 = Clock::now();
        // Room for one more block so that end of file is seen, as a reader must.
        char *buffer = static_cast<char *>(std::malloc(kCaptureBytes + 65536));
        const long long n = baseline_spawn_capture(producerTool.c_str(), producerArgv, buffer,
                                                   kCaptureBytes + 65536);
        std::free(buffer);
        auto t2 = Clock::now();
        if (n != (long long)kCaptureBytes) {
            std::fprintf(stderr, "baseline capture failed\n");
            return 1;
        }
        oursCap.push_back(seconds(t1 - t0));
        baseCap.push_back(seconds(t2 - t1));
    }
    const double mibOurs = kCaptureMiB / median(oursCap);
    const double mibBase = kCaptureMiB / median(baseCap);
    std::printf("capture_mib_per_s %.0f\n", mibOurs);
    std::printf("baseline_pipe_mib_per_s %.0f\n", mibBase);
    std::printf("capture_throughput_ratio %.3f\n", mibOurs / mibBase);

    // Peak memory of one capture, in a fresh process of its own.
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--capture-once"), producerPaths.resourcesDir});
    child.waitForFinished(-1);
    const long long peakKiB = child.readAllStandardOutput().trimmed().toLongLong();
    if (child.exitCode() != 0 || peakKiB <= 0) {
        std::fprintf(stderr, "peak memory run failed\n");
        return 1;
    }
    std::printf("capture_peak_rss_mib %.0f\n", peakKiB / 1024.0);
    std::printf("capture_peak_rss_ratio %.2f\n", double(peakKiB) * 1024.0 / double(kCaptureBytes));
    return 0;
}
