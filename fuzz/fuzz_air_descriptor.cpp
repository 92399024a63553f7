// The AIR descriptor step: the game's store file names the SWF version, and the descriptor
// (or its template) gets the content element rewritten. Both files come from disk.
#include <cstdint>
#include <filesystem>
#include <string>

#include "FuzzSupport.h"
#include "update/AirDescriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static LauncherFuzz::QuietRun run;
    // The store file, then the descriptor.
    const auto parts = LauncherFuzz::splitAtNul(data, size, 2);
    const std::filesystem::path root = LauncherFuzz::workFolder() / "air";
    LauncherFuzz::freshFolder(root);
    Launcher::AirDescriptorPaths paths;
    paths.storeFile = (root / ".storage").wstring();
    paths.templateDescriptor = (root / "application.template.xml").wstring();
    paths.descriptor = (root / "application.xml").wstring();
    LauncherFuzz::writeFile(paths.storeFile, parts[0]);
    LauncherFuzz::writeFile(paths.descriptor, parts[1]);

    Launcher::updateAirDescriptor(paths);
    LauncherFuzz::dropQueuedEvents();
    return 0;
}
