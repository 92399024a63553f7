// "launcher.ini" beside the program: its overrides applied to the launcher configuration, and
// the profile reader asked for names taken from the input as well.
#include <cstdint>
#include <filesystem>
#include <string>

#include "FuzzSupport.h"
#include "config/Config.h"
#include "config/IniFile.h"
#include "util/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The file, then a section and a key to look up.
    const auto parts = LauncherFuzz::splitAtNul(data, size, 3);
    const std::filesystem::path ini = LauncherFuzz::workFolder() / "launcher.ini";
    LauncherFuzz::writeFile(ini, parts[2]);

    Launcher::applyLauncherIni(Launcher::Config::getInstance(), ini.wstring());
    const std::wstring value =
        Launcher::readProfileString(ini.wstring(), AnsiToWide(parts[0]), AnsiToWide(parts[1]));
    if (value.size() >= Launcher::kProfileBufferChars) {
        std::abort();
    }
    return 0;
}
