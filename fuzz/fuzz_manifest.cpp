// An update manifest as a server sends it: parsed and read for one of the three targets, then
// every item put through the rules the update procedure applies to it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "fs/PathText.h"
#include "update/UpdateInfo.h"
#include "util/Text.h"

namespace {

void checkItem(const Launcher::CUpdateINFO::Item& item) {
    // The item names a file below the cdn base URLs; the download keeps only its last
    // component as the local name.
    const std::wstring local = Utf8ToWide(Launcher::fileName(item.file));
    for (wchar_t c : local) {
        if (Launcher::isPathSeparator(c)) {
            std::abort();
        }
    }
    if (Launcher::updateFileTypeText(item.type)[0] == '\0') {
        std::abort();
    }
}

}  // namespace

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
        checkItem(manifest.full);
        for (const auto& [version, item] : manifest.from) {
            checkItem(item);
        }
        // The lookup the update procedure makes with the installed version.
        (void)manifest.from.find(manifest.version);
    }
    LauncherFuzz::dropQueuedEvents();
    return 0;
}
