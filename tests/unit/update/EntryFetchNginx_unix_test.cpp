#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EntryFetchTestSupport.h"
#include "support/ChildProcess.h"
#include "support/LoopbackPort_unix.h"
#include "support/ScratchFolder.h"
#include "update/EntryFetch.h"

// Mending installed files from byte ranges that nginx serves, as a CDN would: the files and
// folders come back, neighbouring entries share a request, and nothing more than the entries
// is fetched.
namespace Launcher {
namespace {

namespace fs = std::filesystem;
using namespace EntryFetchSupport;

constexpr char kNginx[] = "/usr/sbin/nginx";

// nginx as a daemon on a loopback port, serving `root`, logging each request as
// "<method> <uri> <status> <range>".
class Nginx {
public:
    explicit Nginx(const fs::path& root) : port_(LauncherTest::freeLoopbackPort()) {
        const std::string temp = folder_.path().string();
        std::ofstream(conf())
            << "worker_processes 1;\npid " << temp << "/nginx.pid;\n"
            << "error_log " << temp << "/error.log;\n"
            << "events { worker_connections 64; }\nhttp {\n"
            << "    log_format plain '$request_method $uri $status $http_range';\n"
            << "    access_log " << accessLog().string() << " plain;\n"
            << "    client_body_temp_path " << temp << ";\n"
            << "    proxy_temp_path " << temp << ";\n"
            << "    fastcgi_temp_path " << temp << ";\n"
            << "    uwsgi_temp_path " << temp << ";\n"
            << "    scgi_temp_path " << temp << ";\n"
            << "    server {\n        listen 127.0.0.1:" << port_ << ";\n"
            << "        root " << root.string() << ";\n    }\n}\n";
        started_ =
            LauncherTest::runChild(kNginx, {"-c", conf().string(), "-p", temp}, folder_.path(), {})
                .exitCode == 0;
        for (int i = 0; started_ && i < 500 && !LauncherTest::loopbackAccepts(port_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~Nginx() {
        if (started_) {
            LauncherTest::runChild(
                kNginx, {"-c", conf().string(), "-p", folder_.path().string(), "-s", "quit"},
                folder_.path(), {});
        }
    }

    bool started() const { return started_; }
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Access log lines, in order, once there are `count` of them (or after a second): nginx
    // writes a line after it sent the answer, which the client may have read before.
    std::vector<std::string> requests(std::size_t count) const {
        std::vector<std::string> lines;
        for (int i = 0; i < 100 && lines.size() < count; ++i) {
            if (i != 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            lines.clear();
            std::istringstream text(readFile(accessLog()));
            for (std::string line; std::getline(text, line);) {
                lines.push_back(line);
            }
        }
        return lines;
    }

private:
    fs::path conf() const { return folder_ / "nginx.conf"; }
    fs::path accessLog() const { return folder_ / "access.log"; }

    LauncherTest::ScratchFolder folder_{"entryfetch-nginx"};
    int port_;
    bool started_ = false;
};

TEST(EntryFetchNginxTest, DamagedAndMissingFilesComeBackFromRangesOfTheArchive) {
    if (!fs::exists(kNginx)) {
        GTEST_SKIP() << "nginx is not installed";
    }
    std::vector<ZipTest::Entry> entries = ReleasedGame::usualEntries();
    // An extra field longer than the slack: its entry takes a second range.
    entries[3].localExtra = std::string("\xFE\xCA\x2C\x01", 4) + std::string(300, 'e');
    ReleasedGame game(entries);
    Nginx nginx(game.site.path());
    ASSERT_TRUE(nginx.started());
    game.damage("data/b.bin");
    fs::remove_all(game.installed / "data");
    fs::remove(game.installed / "media" / "sub" / "z.bin");
    const std::vector<std::string> wanted{"data/a.bin", "data/b.bin", "data/c.bin",
                                          "media/sub/z.bin"};
    BaseUrlList urls;
    urls.add(nginx.baseUrl(), false);

    const EntryFetchResult result = fetchEntries(game.request(wanted), urls);

    EXPECT_EQ(result.outcome, EntryFetchOutcome::allMended) << result.reason;
    EXPECT_EQ(result.mended, wanted);
    game.expectInstalledWhole(wanted);
    game.expectNoTemporaries();
    EXPECT_LE(result.bytesFetched, compressedBytes(game.listedFiles(wanted)) * 11 / 10);
    // The data/ run, the rest of data/c.bin's long header, and media/sub/z.bin's own range:
    // every one answered 206.
    const std::vector<std::string> requests = nginx.requests(3);
    ASSERT_EQ(requests.size(), 3u);
    for (const std::string& line : requests) {
        EXPECT_EQ(line.rfind(std::string("GET ") + kArchivePath + " 206 bytes=", 0), 0u) << line;
    }
}

}  // namespace
}  // namespace Launcher
