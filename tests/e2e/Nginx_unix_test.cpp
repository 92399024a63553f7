#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ProcessTestSupport.h"
#include "ReleaseTestSupport_unix.h"
#include "support/LoopbackPort_unix.h"

// The launcher against nginx serving a published site, as a CDN would: a transfer killed
// halfway is resumed with a range request, unchanged images are answered "not modified", and
// a part file that already holds the whole archive meets 416 and is taken as downloaded.
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ProcessTest::LauncherFolder;
using ProcessTest::readText;
using ProcessTest::Started;
using ReleaseTest::install;
using ReleaseTest::Releases;
using ReleaseTest::writeFile;
using ReleaseTest::writeGameRelease;
using ReleaseTest::writeLoaderRelease;

constexpr char kNginx[] = "/usr/sbin/nginx";

// nginx in the foreground on a loopback port, serving `root`, logging each request as
// "<method> <path> <status> <range>". Archives go out slowly so a run can be killed mid-way.
class Nginx {
public:
    explicit Nginx(const fs::path& root) : port_(LauncherTest::freeLoopbackPort()) {
        const fs::path conf = folder / "nginx.conf";
        writeFile(conf, "daemon off;\nworker_processes 1;\npid " + (folder / "nginx.pid").string() +
                            ";\nerror_log " + (folder / "error.log").string() +
                            ";\nevents { worker_connections 64; }\nhttp {\n"
                            "    log_format plain '$request_method $uri $status $http_range';\n"
                            "    access_log " +
                            accessLog().string() +
                            " plain;\n"
                            "    client_body_temp_path " +
                            folder.path().string() + ";\n    proxy_temp_path " +
                            folder.path().string() + ";\n    fastcgi_temp_path " +
                            folder.path().string() + ";\n    uwsgi_temp_path " +
                            folder.path().string() + ";\n    scgi_temp_path " +
                            folder.path().string() + ";\n    server {\n        listen 127.0.0.1:" +
                            std::to_string(port_) + ";\n        root " + root.string() +
                            ";\n        location ~ \\.zip$ { limit_rate 256k; }\n    }\n}\n");
        process = std::make_unique<Started>(
            kNginx, std::vector<std::string>{"-c", conf.string(), "-p", folder.path().string()},
            folder.path(), ProcessTest::Environment{}, folder / "nginx");
        for (int i = 0; i < 500 && !LauncherTest::loopbackAccepts(port_); ++i) {
            std::this_thread::sleep_for(10ms);
        }
    }
    ~Nginx() {
        if (process->pid() > 0) {
            ::kill(process->pid(), SIGQUIT);
            process->wait(10s);
        }
    }

    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
    fs::path accessLog() const { return folder / "access.log"; }

    // Access log lines for paths starting with `prefix`, in order.
    std::vector<std::string> requestsFor(const std::string& prefix) const {
        std::vector<std::string> found;
        std::istringstream lines(readText(accessLog()));
        std::string line;
        while (std::getline(lines, line)) {
            const std::size_t path = line.find(' ') + 1;
            if (line.compare(path, prefix.size(), prefix) == 0) {
                found.push_back(line);
            }
        }
        return found;
    }

private:
    LauncherTest::ScratchFolder folder{"nginx"};
    int port_;
    std::unique_ptr<Started> process;
};

// The part file of an archive being downloaded below `folder`. The images' part files come and
// go at the same time (renamed into place), so they are not taken for it.
fs::path findArchivePartFile(const fs::path& folder) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.ends_with(".zip.part")) {
            return it->path();
        }
    }
    return {};
}

bool contains(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Bytes that deflate cannot shrink.
std::string randomBytes(std::size_t count) {
    std::string bytes(count, '\0');
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = static_cast<char>(state);
    }
    return bytes;
}

TEST(NginxTest, ResumesKilledTransfersRevalidatesImagesAndTakesACompletePartFile) {
    if (!fs::exists(kNginx)) {
        GTEST_SKIP() << "needs nginx (package nginx-light)";
    }
    Releases releases;
    writeLoaderRelease(releases / "loader-1.0.0", "1.0.0");
    writeGameRelease(releases / "game-1", "1");
    writeGameRelease(releases / "game-2", "2");
    // Several seconds at the site's rate for archives.
    writeFile(releases / "game-2/data/assets.bin", randomBytes(1536u << 10));
    releases.publishCurrentLauncher();
    releases.publish("app_loader", "1.0.0", releases / "loader-1.0.0");
    releases.publish("app_game", "2", releases / "game-2");
    releases.publishImages();
    Nginx nginx(releases.site());
    releases.writePortalFor(nginx.baseUrl());

    LauncherFolder folder(nginx.baseUrl(), nginx.baseUrl() + "/gc/static");
    install(folder, releases / "loader-1.0.0", "1.0.0", releases / "game-1", "1");
    const ProcessTest::Environment quiet{{"SDL_VIDEODRIVER", "offscreen"},
                                         {"LAUNCHER_NO_MESSAGE_BOX", "1"}};

    // First run: killed while the game's archive arrives.
    fs::path part;
    {
        auto launcher = folder.start({}, quiet);
        for (int i = 0; i < 3000; ++i) {
            part = findArchivePartFile(folder / "data");
            std::error_code error;
            if (!part.empty() && fs::file_size(part, error) > (256u << 10) && !error) {
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        ::kill(launcher->pid(), SIGKILL);
        launcher->wait();
    }
    ASSERT_FALSE(part.empty()) << folder.log();
    EXPECT_EQ(readText(folder / "Game/game.txt"), "game 1");

    // Second run: the rest of the archive, and the images revalidated.
    {
        auto launcher = folder.start({}, quiet);
        EXPECT_EQ(launcher->wait(), 2) << folder.log();
    }
    const auto archiveRequests = nginx.requestsFor(releases.publishedPath("2", "full.zip"));
    ASSERT_GE(archiveRequests.size(), 2u) << readText(nginx.accessLog()) << folder.log();
    EXPECT_NE(archiveRequests.back().find(" 206 bytes="), std::string::npos)
        << readText(nginx.accessLog());
    EXPECT_EQ(readText(folder / "Game/game.txt"), "game 2");
    EXPECT_TRUE(readText(folder / "Game/data/assets.bin") ==
                readText(releases / "game-2/data/assets.bin"));
    EXPECT_TRUE(contains(nginx.requestsFor("/gc/static/resources/"), " 304 "))
        << readText(nginx.accessLog());

    // Third run: a newer game whose archive is already whole in the download folder, as a run
    // killed right after the last byte leaves it. Its size is known, so nothing is fetched.
    const auto publishWithWholePart = [&](const std::string& version) {
        writeGameRelease(releases / ("game-" + version), version);
        releases.publish("app_game", version, releases / ("game-" + version));
        const std::string archive = releases.publishedPath(version, "full.zip");
        fs::create_directories(part.parent_path());
        fs::copy_file(releases.site() / archive.substr(1), part);
        return archive;
    };
    const std::string knownSize = publishWithWholePart("3");
    {
        auto launcher = folder.start({}, quiet);
        EXPECT_EQ(launcher->wait(), 2) << folder.log();
    }
    EXPECT_TRUE(nginx.requestsFor(knownSize).empty()) << readText(nginx.accessLog());
    EXPECT_EQ(readText(folder / "Game/game.txt"), "game 3");

    // Fourth run: the same with a manifest that gives no size. nginx refuses the range after
    // the last byte with 416; the archive is then fetched afresh.
    const std::string unknownSize = publishWithWholePart("4");
    const fs::path manifest = releases.cdn() / "prod/global/updates/vesk/app/game/app_game.json";
    const std::string withSize = readText(manifest);
    const std::string withoutSize =
        std::regex_replace(withSize, std::regex(R"("size": [0-9]+,\s*)"), "");
    ASSERT_NE(withoutSize, withSize);
    writeFile(manifest, withoutSize);
    // Changed after publishing, so signed again as the publisher would.
    writeFile(
        fs::path(manifest.string() + ".minisig"),
        TestSupport::signatureFor(withoutSize, "/prod/global/updates/vesk/app/game/app_game.json"));
    {
        auto launcher = folder.start({}, quiet);
        EXPECT_EQ(launcher->wait(), 2) << folder.log();
    }
    const auto refetched = nginx.requestsFor(unknownSize);
    ASSERT_EQ(refetched.size(), 2u) << readText(nginx.accessLog());
    EXPECT_NE(refetched[0].find(" 416 bytes="), std::string::npos) << refetched[0];
    EXPECT_NE(refetched[1].find(" 200 -"), std::string::npos) << refetched[1];
    EXPECT_EQ(readText(folder / "Game/game.txt"), "game 4");
}

}  // namespace
