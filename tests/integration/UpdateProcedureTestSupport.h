#pragma once

// Shared by the update-procedure tests. Every test drives real update sequences inside a
// copy of this test program placed in a scratch launcher folder, so the launcher folder, the
// download folder and the version records are those of a real installation, fresh in every
// process. The copy publishes releases (real zip archives and manifests) into a folder that
// the loopback server serves like the CDN.
//
// A test that needs more than one run (a cancel, a kill) runs the copy once per phase; the
// phases share the scratch folder and so the installation and the download folder.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/Config.h"
#include "config/UserFolders.h"
#include "config/VersionInfo.h"
#include "fs/StorageLayout.h"
#include "support/IdleRunHost.h"
#include "support/ScratchFolder.h"
#include "support/SelfCopy.h"
#include "support/TestHttpServer.h"
#include "support/UserSandbox.h"
#include "support/ZipArchive.h"
#include "unit/patch/ZipTestSupport.h"
#include "unit/update/UpdateInfoTestSupport.h"
#include "update/InstalledTarget.h"
#include "update/ManifestLoader.h"
#include "update/UnfinishedUpdate.h"
#include "update/UpdateProcedure.h"
#include "util/Platform.h"
#include "util/Text.h"

namespace UpdateProcedureTest {

namespace fs = std::filesystem;
using ZipTest::zipBytes;

constexpr const char* kRootVariable = "UPDATE_TEST_ROOT";
constexpr const char* kPhaseVariable = "UPDATE_TEST_PHASE";

// ---- the test process ----

// A scratch folder holding the launcher folder, the user's data folder (with the download
// folder) and the CDN tree.
class Installation {
public:
    Installation() : scratch_("update") {}

    fs::path launcherFolder() const { return scratch_ / "Launcher"; }

    // Puts the patch library in the launcher folder, where the copy finds it beside itself
    // as an installed launcher does.
    void placePatchLibrary() const {
        fs::create_directories(launcherFolder());
        const fs::path name = WideToUtf8(Launcher::Platform::kPatchLibraryName);
        fs::copy_file(
            WideToUtf8(Launcher::inLauncherDirectory(Launcher::Platform::kPatchLibraryName)),
            launcherFolder() / name, fs::copy_options::overwrite_existing);
    }

    // Runs the current test in a copy placed in the launcher folder, as `phase`.
    LauncherTest::CopiedRun run(const std::string& phase = "") const {
        return LauncherTest::runCurrentTestInCopy(launcherFolder(), "launcher.exe",
                                                  {{"HOME", (scratch_ / "home").string()},
                                                   {kRootVariable, scratch_.path().string()},
                                                   {kPhaseVariable, phase}});
    }

private:
    LauncherTest::ScratchFolder scratch_;
};

// ---- the copy ----

inline std::string phase() {
    const char* value = std::getenv(kPhaseVariable);
    return value == nullptr ? std::string() : std::string(value);
}

inline fs::path folderOf(const std::wstring& folderText) {
    return fs::path(WideToUtf8(folderText));
}

// The run as the update procedure sees it. The installed-target checks are the ones every
// target gets (empty version, unusable or missing folder), unless the test names a damage.
class TestRun : public LauncherTest::IdleDownloadRun {
public:
    void postProgress(float) override {
        if (onProgress) {
            onProgress();
        }
    }
    bool isWriteDenied(Launcher::UPDATE) override { return writeDenied; }
    std::optional<std::string> checkUpdatePath(Launcher::UPDATE target,
                                               const Launcher::CVersionInfo& record,
                                               const Launcher::CUpdateINFO&) override {
        return damage.empty() ? Launcher::checkVersionAndFolder(target, record) : damage;
    }
    void markUpdated(Launcher::UPDATE target) override { updated.push_back(target); }

    std::function<void()> onProgress;
    bool writeDenied = false;
    std::string damage;
    std::vector<Launcher::UPDATE> updated;
};

// One downloadable file of a release.
struct Payload {
    // Implicit, so a release can be written as {version, {bytes}, {}}.
    Payload(std::string bytes = {}, std::string checksum = {}, bool announceSize = true,
            bool published = true, std::string type = "zip")
        : bytes(std::move(bytes)),
          checksum(std::move(checksum)),
          announceSize(announceSize),
          published(published),
          type(std::move(type)) {}

    std::string bytes;
    // The manifest's "checksum"; "" leaves it out.
    std::string checksum;
    // Whether the manifest gives the size.
    bool announceSize;
    // Whether the CDN has the file.
    bool published;
    std::string type;
};

// A release of a target as the manifest describes it.
struct Release {
    std::string version;
    Payload full;
    // Difference files keyed by the installed version they start from.
    std::map<std::string, Payload> from;
};

// Lower-case hexadecimal digest of `bytes` (computed independently of the code under test).
inline std::string digestHex(const EVP_MD* digest, const std::string& bytes) {
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), value, &length, digest, nullptr);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kDigits[value[i] >> 4];
        hex += kDigits[value[i] & 0x0F];
    }
    return hex;
}

inline std::string sha256Hex(const std::string& bytes) {
    return digestHex(EVP_sha256(), bytes);
}

// One installation inside the copy: configuration, the CDN on the loopback server and the
// run. Must be made before anything asks for a path of the download folder.
class Scene {
public:
    Scene() {
        Launcher::Config& config = Launcher::Config::getInstance();
        config.pathId = "VQX";
        config.storageName = L"VQX_TEST";
        UpdateTest::applyUrlConfigText(R"({"updates":{
            "launcher":"/m/launcher.json",
            "app_loader":"/m/app_loader.json",
            "app_game":"/m/app_game.json"}})");
        UpdateTest::useCdnBases({cdn.url("/cdn")});
        cdn.serveDirectory(cdnRoot(), "/cdn");
    }
    ~Scene() { Launcher::clearLoaders(); }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    static fs::path root() { return fs::path(std::getenv(kRootVariable)); }
    static fs::path cdnRoot() { return root() / "cdn"; }
    static fs::path launcherFolder() { return folderOf(Launcher::launcherDirectory()); }
    static fs::path downloadFolder() { return folderOf(Launcher::tempDirectory()); }
    static fs::path folderOfTarget(Launcher::UPDATE target) {
        return folderOf(Launcher::targetDirectory(target));
    }
    // The URL path (below the CDN base) of a release's file.
    static std::string payloadPath(Launcher::UPDATE target, const std::string& version,
                                   const std::string& file) {
        return "/m/" + std::string(Launcher::updateName(target)) + "/" + version + "/" + file;
    }

    // Writes the release's manifest and files into the CDN tree.
    void publish(Launcher::UPDATE target, const Release& release) {
        const std::string name = Launcher::updateName(target);
        std::string from;
        int index = 0;
        for (const auto& [key, payload] : release.from) {
            const std::string file = "diff" + std::to_string(index++) + "." + payload.type;
            from += (from.empty() ? "" : ",") + ("\"" + key + "\":") +
                    item(target, release.version, file, payload);
        }
        const std::string manifest =
            R"({"update":{"name":")" + name + R"(","version":")" + release.version +
            R"(","path":"{{currentPath}}/)" + name + R"(/{{version}}","full":)" +
            item(target, release.version, "full." + release.full.type, release.full) +
            R"(,"from":{)" + from + "}}}";
        ZipTest::writeAll(cdnRoot() / "m" / (name + ".json"), manifest);
    }

    // Loads the target's manifest and runs its update step, as the update sequence does.
    Launcher::RESULT_CODE update(Launcher::UPDATE target) {
        Launcher::clearLoaders();
        cdn.clearLog();
        Launcher::loaderFor(target).start();
        return Launcher::updateTargetStep(target);
    }

    // The payload requests of the last update ("<path>" or "<path> <range>"), manifests left
    // out.
    std::vector<std::string> payloadRequests() const {
        std::vector<std::string> found;
        for (const auto& request : cdn.requests()) {
            if (request.path.size() > 5 &&
                request.path.compare(request.path.size() - 5, 5, ".json") == 0) {
                continue;
            }
            const std::string range = request.header("Range");
            found.push_back(request.path + (range.empty() ? "" : " " + range));
        }
        return found;
    }

    // First, so no path of the user's is read before it is in place.
    LauncherTest::UserSandbox user{root()};
    TestRun run;
    TestSupport::TestHttpServer cdn;

private:
    std::string item(Launcher::UPDATE target, const std::string& version, const std::string& file,
                     const Payload& payload) {
        if (payload.published) {
            ZipTest::writeAll(cdnRoot() / payloadPath(target, version, file).substr(1),
                              payload.bytes);
        }
        std::string text = R"({"file":")" + file + R"(","type":")" + payload.type + "\"";
        if (payload.announceSize) {
            text += ",\"size\":" + std::to_string(payload.bytes.size());
        }
        if (!payload.checksum.empty()) {
            text += R"(,"checksum":")" + payload.checksum + "\"";
        }
        return text + "}";
    }
};

// The version record file of the target as (version, path); ("<none>", "") without a file.
inline std::pair<std::string, std::string> recordOnDisk(Launcher::UPDATE target) {
    const fs::path file = folderOf(Launcher::versionFilePath(target));
    if (!fs::exists(file)) {
        return {"<none>", ""};
    }
    rapidjson::Document document;
    const std::string text = ZipTest::readAll(file);
    document.Parse(text.c_str(), text.size());
    if (document.HasParseError() || !document.IsObject() || !document.HasMember("update")) {
        return {"<unreadable>", ""};
    }
    const auto& update = document["update"];
    auto member = [&update](const char* name) {
        return update.HasMember(name) && update[name].IsString()
                   ? std::string(update[name].GetString())
                   : std::string();
    };
    return {member("version"), member("path")};
}

// Writes the target's version record file.
inline void writeRecord(Launcher::UPDATE target, const std::string& version) {
    ZipTest::writeAll(folderOf(Launcher::versionFilePath(target)),
                      R"({"update":{"name":")" + std::string(Launcher::updateName(target)) +
                          R"(","version":")" + version + R"("}})");
}

}  // namespace UpdateProcedureTest
