// An installed target's version record ("app_game_version.json" and its siblings) as found on
// disk: loaded as the update reads it, saved as a finished update writes it and loaded again,
// it must give the same record. A record the launcher wrote and cannot read back would make
// every later run take the full archive.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "FuzzSupport.h"
#include "config/VersionInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path folder = LauncherFuzz::workFolder() / "records";
    LauncherFuzz::freshFolder(folder);
    const std::filesystem::path found = folder / "app_game_version.json";
    LauncherFuzz::writeFile(found, std::string(reinterpret_cast<const char*>(data), size));

    const Launcher::CVersionInfo record(Launcher::app_game, found.wstring());
    if (record.toJson().empty()) {
        return 0;  // a field that is not UTF-8 is never written back
    }
    const std::filesystem::path saved = folder / "saved" / "app_game_version.json";
    if (record.saveFile(saved.wstring().c_str()) != Launcher::SUCCESS) {
        std::abort();
    }
    const Launcher::CVersionInfo again(Launcher::app_game, saved.wstring());
    if (again.name != record.name || again.version != record.version || again.path != record.path ||
        again.arch != record.arch) {
        std::abort();
    }
    return 0;
}
