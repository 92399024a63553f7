// Extraction time and peak memory of `unzipArchive` for one archive, for comparison with
// Info-ZIP's unzip on the same archive (see unzip_bench.sh).
//
//   unzip_bench <archive> <target-folder>
//       Extracts the archive into the folder and prints the result, the seconds taken (wall
//       clock and processor), the peak resident memory and how many progress steps reached
//       the run.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "patch/Unzip.h"
#include "support/IdleRunHost.h"
#include "util/ResultCode.h"
#include "util/Text.h"

namespace {

// Stands in for the window: keeps the progress as the run would, nothing else.
class BenchRunHost : public LauncherTest::IdleRunHost {
public:
    void postProgress(float fraction) override {
        lastFraction = fraction;
        ++steps;
    }

    float lastFraction = 0;
    unsigned long long steps = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <archive> <target-folder>\n", argv[0]);
        return 2;
    }
    std::string folder = argv[2];
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    BenchRunHost host;
    const auto start = std::chrono::steady_clock::now();
    const Launcher::RESULT_CODE result =
        Launcher::unzipArchive(Utf8ToWide(std::string(argv[1])), Utf8ToWide(folder));
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double cpuSeconds =
        static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("result=%s seconds=%.3f cpu_seconds=%.3f peak_rss_kib=%ld progress_steps=%llu\n",
                Launcher::resultCodeName(result), elapsed.count(), cpuSeconds, usage.ru_maxrss,
                host.steps);
    return result == Launcher::SUCCESS ? 0 : 1;
}
