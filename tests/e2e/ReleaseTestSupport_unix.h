#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ProcessTestSupport.h"
#include "config/Resource.h"
#include "support/ScratchFolder.h"
#include "support/SignedDocuments.h"
#include "support/TestHttpServer.h"

// Releases of the three targets made into a CDN tree by our publisher, and installations of
// them in a launcher folder, for the end-to-end runs of the built launcher.
namespace ReleaseTest {

namespace fs = std::filesystem;

inline constexpr char kLauncherVersion[] = "0.0.0.276";
inline constexpr int kUrlConfigResource = 168;

inline void writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

inline void makeExecutable(const fs::path& path) {
    fs::permissions(path, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
}

// The folder of the launcher under test holds the patch library too.
inline fs::path builtPatchLibrary() {
    return fs::path(LAUNCHER_EXE_PATH).parent_path() / "libexpapply.so";
}

// Release folders and the site a web server serves from them: the CDN tree the publisher
// writes, and the portal route.
class Releases {
public:
    fs::path operator/(const std::string& name) const { return scratch / name; }
    // What a web server serves at its root: the portal's URL configuration route and, below
    // "/gc/static", the CDN tree.
    fs::path site() const { return scratch / "site"; }
    fs::path cdn() const { return site() / "gc/static"; }

    // The compiled-in URL configuration with `baseUrl` in place of the development server,
    // so the launcher finds its manifests on the CDN tree served there. Once the images are
    // published it is the publisher's document, which pins them.
    std::string urlConfigFor(const std::string& baseUrl) const {
        const fs::path published = scratch / "portal/v1.4/plx/launcher";
        return stampedForServer(fs::exists(published)
                                    ? ProcessTest::readText(published)
                                    : Launcher::loadResourceText(kUrlConfigResource),
                                baseUrl);
    }

    // The compiled-in URL configuration with `baseUrl` in place of the development server.
    static std::string compiledUrlConfigFor(const std::string& baseUrl) {
        return stampedForServer(Launcher::loadResourceText(kUrlConfigResource), baseUrl);
    }

    // `urlConfig` stamped like a portal's answer, so the launcher keeps it for its next runs,
    // with `baseUrl` in place of the development server.
    static std::string stampedForServer(std::string urlConfig, const std::string& baseUrl) {
        const std::string scheme = R"("scheme_version": "1.4",)";
        const std::size_t at = urlConfig.find(scheme);
        if (at != std::string::npos) {
            urlConfig.replace(at, scheme.size(),
                              R"("scheme_version": "v1.4", "time_stamp": "17380312129541",)");
        }
        for (const std::string devServer : {"http://127.0.0.1:8640", "http://localhost:8640"}) {
            for (std::size_t from = 0;
                 (from = urlConfig.find(devServer, from)) != std::string::npos;) {
                urlConfig.replace(from, devServer.size(), baseUrl);
            }
        }
        return urlConfig;
    }

    // The test server answers the portal route (signed, as the portal signs it) and serves
    // the CDN tree.
    void serveWith(TestSupport::TestHttpServer& server) const {
        server.serveDirectory(cdn(), "/gc/static");
        TestSupport::answerSignedUrlConfig(server, urlConfigFor(server.baseUrl()));
    }

    // The portal route and its signature as files of the site, for a static web server at
    // `baseUrl`.
    void writePortalFor(const std::string& baseUrl) const {
        const std::string urlConfig = urlConfigFor(baseUrl);
        writeFile(site() / "v1.4/plx/launcher", urlConfig);
        writeFile(site() / "v1.4/plx/launcher.minisig",
                  TestSupport::savedUrlConfigSignature(urlConfig));
    }

    // The in-game images the portal's document names, published to the CDN tree.
    void publishImages() {
        run({"--portal-docs", "--portal", (scratch / "portal").string(), "--cdn", cdn().string()});
    }

    // `signing` adds options of the publisher's signing (its times).
    void publish(const std::string& target, const std::string& version, const fs::path& folder,
                 const std::vector<std::string>& previous = {},
                 const std::vector<std::string>& signing = {}) {
        std::vector<std::string> arguments{"--cdn",      cdn().string(), "--target",
                                           target,       "--version",    version,
                                           "--from-dir", folder.string()};
        for (const std::string& earlier : previous) {
            arguments.push_back("--previous");
            arguments.push_back(earlier);
        }
        arguments.insert(arguments.end(), signing.begin(), signing.end());
        run(arguments);
    }

    // Runs the publisher, signing with the development key the launcher trusts.
    void run(std::vector<std::string> arguments) {
        arguments.push_back("--sign-key");
        arguments.push_back(LAUNCHER_DEV_SIGNING_KEY);
        const fs::path output = scratch / ("publish-" + std::to_string(++runs));
        ProcessTest::Started publisher(LAUNCHER_PUBLISH_PATH, arguments, scratch.path(), {},
                                       output);
        ASSERT_EQ(publisher.wait(), 0) << ProcessTest::readText(output.string() + ".err");
    }

    // The launcher's own release at the version it was built with, so it stays as it is.
    void publishCurrentLauncher() {
        const fs::path folder = scratch / "launcher-current";
        fs::create_directories(folder);
        fs::copy_file(LAUNCHER_EXE_PATH, folder / "launcher.exe");
        fs::copy_file(builtPatchLibrary(), folder / "libexpapply.so");
        publish("launcher", kLauncherVersion, folder);
    }

    // The URL path of the published file of the release `version` whose name ends with
    // `suffix`.
    std::string publishedPath(const std::string& version, const std::string& suffix) const {
        for (const auto& entry : fs::recursive_directory_iterator(cdn())) {
            const std::string path = entry.path().string();
            if (entry.is_regular_file() && path.find("/" + version + "/") != std::string::npos &&
                path.size() >= suffix.size() &&
                path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
                return "/gc/static/" + fs::relative(entry.path(), cdn()).generic_string();
            }
        }
        return {};
    }

private:
    LauncherTest::ScratchFolder scratch{"releases"};
    int runs = 0;
};

// An installation of `loaderVersion` and `gameVersion` in the launcher folder, with the
// patch library beside the launcher.
inline void install(ProcessTest::LauncherFolder& folder, const fs::path& loaderRelease,
                    const std::string& loaderVersion, const fs::path& gameRelease,
                    const std::string& gameVersion) {
    fs::copy_file(builtPatchLibrary(), folder / "libexpapply.so");
    fs::copy(loaderRelease, folder / "Loader", fs::copy_options::recursive);
    fs::copy(gameRelease, folder / "Game", fs::copy_options::recursive);
    writeFile(
        folder / "storage/app_loader_version.json",
        R"({"update":{"name":"app_loader","version":")" + loaderVersion + R"(","arch":"x64"}})");
    writeFile(folder / "Game/app_game_version.json",
              R"({"update":{"name":"app_game","version":")" + gameVersion + R"("}})");
}

// The release's app loader writes what it was given in the stand-in's record format.
inline void writeLoaderRelease(const fs::path& folder, const std::string& version) {
    writeFile(folder / "ZOzar.exe",
              "#!/bin/sh\n"
              "{ for a in \"$@\"; do printf 'arg\\t%s\\n' \"$a\"; done\n"
              "  env | grep '^QZ_' | sed 's/^/env\t/'\n"
              "  printf 'cwd\\t%s\\n' \"$(pwd)\"; } > \"$FAKE_APP_LOADER_RECORD.part\"\n"
              "mv \"$FAKE_APP_LOADER_RECORD.part\" \"$FAKE_APP_LOADER_RECORD\"\n");
    makeExecutable(folder / "ZOzar.exe");
    writeFile(folder / "loader.dat", "loader " + version);
}

inline void writeGameRelease(const fs::path& folder, const std::string& version) {
    writeFile(folder / "game.txt", "game " + version);
    writeFile(folder / ("data/map-" + version + ".map"), "map of " + version);
}

}  // namespace ReleaseTest
