// An update manifest as a server sends it: parsed and read for one of the three targets, then
// every item handed to the update procedure's own item step. No cdn base URL is known, so no
// transfer starts; what the step creates for the download (the part file) must stay in the
// download folder whatever name the manifest gives its files.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "FuzzSupport.h"
#include "config/URLConfig.h"
#include "config/UserFolders.h"
#include "update/UpdateInfo.h"
#include "update/UpdateProcedure.h"

namespace {

namespace fs = std::filesystem;

fs::path dataFolder() {
    return LauncherFuzz::workFolder() / "data";
}

void checkItem(Launcher::UPDATE target, const Launcher::CUpdateINFO::Item& item) {
    const fs::path downloads = Launcher::tempDirectory();
    LauncherFuzz::freshFolder(downloads);
    const fs::path installed = LauncherFuzz::workFolder() / "installed";
    Launcher::applyItem(target, &item, installed.wstring() + L"/", {});
    LauncherFuzz::requireContained(dataFolder(), downloads);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The download folder lies below the user's data folder: a scratch folder here.
    LauncherFuzz::freshFolder(dataFolder());
    ::setenv("XDG_DATA_HOME", dataFolder().c_str(), 1);
    Launcher::URLConfig::cdnUrls().clear();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    static LauncherFuzz::QuietRun run;
    const Launcher::UPDATE targets[] = {Launcher::launcher, Launcher::app_loader,
                                        Launcher::app_game};
    const Launcher::UPDATE target = targets[data[0] % 3];
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);

    Launcher::CUpdateINFO manifest;
    manifest.setCurrentPath("/release/win/app_game/manifest.json");
    if (manifest.acceptManifest(target, body, "http://127.0.0.1/manifest.json") ==
        Launcher::SUCCESS) {
        checkItem(target, manifest.full);
        for (const auto& [version, item] : manifest.from) {
            checkItem(target, item);
        }
    }
    LauncherFuzz::dropQueuedEvents();
    return 0;
}
