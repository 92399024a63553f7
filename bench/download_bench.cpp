// Throughput and peak memory of one large download with `downloadToFile`, for comparison with
// the curl tool fetching the same file from the same server (see download_bench.sh).
//
//   download_bench fetch <base-url> <remote-path> <output-file>
//       Downloads into <output-file> and prints bytes, seconds, peak resident memory and how
//       many progress changes reached the run.
//   download_bench serve <folder>
//       Serves <folder> over loopback (Range, Last-Modified, HEAD), prints "url=<base-url>"
//       and runs until its standard input closes.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "fs/FileSystem.h"
#include "net/Download.h"
#include "support/IdleRunHost.h"
#include "support/TestHttpServer.h"

namespace {

// The run as the download sees it in the launcher: a cancellation pool and a progress
// receiver that, like the window's poster, keeps only changes of the per-mille value.
class BenchRun : public LauncherTest::IdleDownloadRun {
public:
    void postProgress(float fraction) override {
        const int perMille = static_cast<int>(fraction * 1000.0f);
        if (perMille != lastPerMille) {
            lastPerMille = perMille;
            ++posted;
        }
    }

    int lastPerMille = -1;
    int posted = 0;
};

long peakRssKib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int fetch(const std::string& baseUrl, const std::string& remotePath, const std::string& output) {
    BenchRun run;
    Launcher::BaseUrlList urls;
    urls.add(baseUrl, false);
    _Util::FilePtr file(Launcher::widePath(output), "ab");
    const auto start = std::chrono::steady_clock::now();
    const Launcher::RESULT_CODE result = Launcher::downloadToFile(remotePath, file, false, 0, urls);
    const std::uint64_t bytes = file.length();
    file.close();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (result != Launcher::SUCCESS) {
        std::fprintf(stderr, "download failed: %s\n", Launcher::resultCodeName(result));
        return 1;
    }
    std::printf("bytes=%llu seconds=%.3f peak_rss_kib=%ld progress_posts=%d\n",
                static_cast<unsigned long long>(bytes), elapsed.count(), peakRssKib(), run.posted);
    return 0;
}

int serve(const std::string& folder) {
    TestSupport::TestHttpServer server;
    server.serveDirectory(folder, "/");
    std::printf("url=%s\n", server.baseUrl().c_str());
    std::fflush(stdout);
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "fetch" && argc == 5) {
        return fetch(argv[2], argv[3], argv[4]);
    }
    if (mode == "serve" && argc == 3) {
        return serve(argv[2]);
    }
    std::fprintf(stderr,
                 "usage: %s fetch <base-url> <remote-path> <output-file>\n"
                 "       %s serve <folder>\n",
                 argv[0], argv[0]);
    return 2;
}
