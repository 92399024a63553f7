// A zip archive as it arrives from the content delivery network, extracted into a fresh folder
// the way a full update does. Whatever the archive holds, nothing may appear outside that
// folder and no link may lead out of it.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "FuzzSupport.h"
#include "patch/Unzip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static LauncherFuzz::QuietRun run;
    const std::filesystem::path root = LauncherFuzz::workFolder() / "unzip";
    const std::filesystem::path archive = root / "full.zip";
    const std::filesystem::path target = root / "Game";
    LauncherFuzz::freshFolder(root);
    std::filesystem::create_directory(target);
    LauncherFuzz::writeFile(archive, std::string_view(reinterpret_cast<const char*>(data), size));

    Launcher::unzipArchive(archive.wstring(), target.wstring() + L"/");

    LauncherFuzz::requireContained(root, target, {archive});
    LauncherFuzz::dropQueuedEvents();
    return 0;
}
