// What a run costs when nothing has changed: the three targets are current, so the update
// steps fetch the manifests and decide. The time the update engine adds to the HTTP round
// trips is what the user waits for beyond the network on every start.
//
//   nochange_bench [rounds]
//       Runs in the launcher folder it is started from (copy it into a scratch folder; see
//       nochange_bench.sh), with the download folder below XDG_DATA_HOME. Serves the manifests
//       over loopback, then per round: the manifest loads and update steps 4, 6 and 7, timed
//       as a whole and step by step, and the same three manifest requests made with bare
//       libcurl handles. Prints the medians and the engine's share:
//         sequence   loaders started .. step 7 done
//         steps      steps 4, 6, 7 once the manifests are in (the decisions alone)
//         http       the three bare requests, in parallel like the loaders
//         engine     sequence - http (target: < 50 ms)
//       The first round, which a real run resembles most (everything used for the first
//       time), is printed on a line of its own.

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/Config.h"
#include "config/URLConfig.h"
#include "config/VersionInfo.h"
#include "fs/FileSystem.h"
#include "fs/StorageLayout.h"
#include "support/IdleRunHost.h"
#include "support/TestHttpServer.h"
#include "update/InstalledTarget.h"
#include "update/ManifestLoader.h"
#include "update/UpdateProcedure.h"
#include "util/Text.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The run as the update steps see it, with the installed-target checks every target gets.
class BenchRun : public LauncherTest::IdleDownloadRun {
public:
    std::optional<std::string> checkUpdatePath(Launcher::UPDATE target,
                                               const Launcher::CVersionInfo& record,
                                               const Launcher::CUpdateINFO&) override {
        return Launcher::checkVersionAndFolder(target, record);
    }
    void markUpdated(Launcher::UPDATE) override { ++updates; }

    int updates = 0;
};

constexpr Launcher::UPDATE kTargets[] = {Launcher::launcher, Launcher::app_loader,
                                         Launcher::app_game};

// A manifest of the size the servers publish: the full archive and difference files from
// the last 30 releases.
std::string manifest(Launcher::UPDATE target, const std::string& version) {
    std::string from;
    for (int i = 0; i < 30; ++i) {
        from += (i == 0 ? "" : ",") + ("\"0.9." + std::to_string(i) + "\":") +
                R"({"file":"from_0.9.)" + std::to_string(i) +
                R"(.rtp","type":"rtp","size":1048576,"checksum":")" + std::string(64, 'a') + "\"}";
    }
    return R"({"update":{"name":")" + std::string(Launcher::updateName(target)) +
           R"(","version":")" + version +
           R"(","path":"{{currentPath}}/{{version}}","full":{"file":"full.zip","type":"zip",)"
           R"("size":104857600,"checksum":")" +
           std::string(64, 'b') + R"("},"from":{)" + from + "}}}";
}

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string recordText(Launcher::UPDATE target, const std::string& version) {
    return R"({"update":{"name":")" + std::string(Launcher::updateName(target)) +
           R"(","version":")" + version + R"(","path":""}})";
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::size_t discardBody(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

// The three manifest requests with bare libcurl handles, in parallel like the loaders.
double bareRequests(const std::vector<std::string>& urls) {
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> threads;
    for (const std::string& url : urls) {
        threads.emplace_back([&url] {
            CURL* handle = curl_easy_init();
            curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
            curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &discardBody);
            curl_easy_perform(handle);
            curl_easy_cleanup(handle);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return millisecondsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    // In a run, libcurl and its TLS library are initialised by the earlier steps' requests
    // (the URL configuration) before the manifests are fetched.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    BenchRun run;
    Launcher::Config& config = Launcher::Config::getInstance();
    config.pathId = "BENCH";
    config.storageName = L"BENCH";

    // An installation whose three targets are current.
    const fs::path launcherFolder(WideToUtf8(Launcher::launcherDirectory()));
    const std::string launcherVersion = Launcher::versionRecord(Launcher::launcher).version;
    writeFile(fs::path(WideToUtf8(Launcher::versionFilePath(Launcher::app_loader))),
              recordText(Launcher::app_loader, "2.0.0"));
    writeFile(fs::path(WideToUtf8(Launcher::versionFilePath(Launcher::app_game))),
              recordText(Launcher::app_game, "3.0.0"));
    writeFile(launcherFolder / "Loader" / "ZOzar.exe", "loader");

    TestSupport::TestHttpServer cdn;
    const std::string versions[] = {launcherVersion, "2.0.0", "3.0.0"};
    std::vector<std::string> urls;
    for (int i = 0; i < 3; ++i) {
        const std::string path =
            "/cdn/m/" + std::string(Launcher::updateName(kTargets[i])) + ".json";
        cdn.answer(path, TestSupport::Answer::ok(manifest(kTargets[i], versions[i])));
        urls.push_back(cdn.url(path));
    }
    rapidjson::Document urlConfig;
    urlConfig.Parse(R"({"updates":{"launcher":"/m/launcher.json",
        "app_loader":"/m/app_loader.json","app_game":"/m/app_game.json"}})");
    Launcher::URLConfig::applyUrlConfig(urlConfig);
    auto& cdnUrls = Launcher::URLConfig::cdnUrls();
    cdnUrls.clear();
    cdnUrls.add(cdn.url("/cdn"), false);

    std::vector<double> sequence, steps, http;
    for (int round = 0; round <= rounds; ++round) {
        const Clock::time_point start = Clock::now();
        Launcher::startManifestLoaders();
        for (const Launcher::UPDATE target : kTargets) {
            Launcher::loaderFor(target).getResult();
        }
        const Clock::time_point loaded = Clock::now();
        for (const Launcher::UPDATE target : kTargets) {
            const Launcher::RESULT_CODE result = Launcher::updateTargetStep(target);
            if (result != Launcher::SUCCESS) {
                std::fprintf(stderr, "%s: %s\n", Launcher::updateName(target),
                             Launcher::resultCodeName(result));
                return 1;
            }
        }
        const double stepsMs = millisecondsSince(loaded);
        const double sequenceMs = millisecondsSince(start);
        Launcher::clearLoaders();
        const double httpMs = bareRequests(urls);
        if (round == 0) {
            // What a real run pays once: first use of the path accessors, the version records
            // and the connections. Reported, not part of the medians.
            std::printf("first_round sequence_ms=%.3f steps_ms=%.3f http_ms=%.3f\n", sequenceMs,
                        stepsMs, httpMs);
            continue;
        }
        sequence.push_back(sequenceMs);
        steps.push_back(stepsMs);
        http.push_back(httpMs);
    }
    if (run.updates != 0) {
        std::fprintf(stderr, "a current target was updated\n");
        return 1;
    }
    std::vector<double> engine;
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        engine.push_back(sequence[i] - http[i]);
    }
    std::printf(
        "rounds=%d sequence_ms=%.3f steps_ms=%.3f http_ms=%.3f engine_ms=%.3f "
        "engine_max_ms=%.3f\n",
        rounds, median(sequence), median(steps), median(http), median(engine),
        *std::max_element(engine.begin(), engine.end()));
    return 0;
}
