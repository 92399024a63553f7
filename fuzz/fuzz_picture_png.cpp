// A PNG image (the game's pictures, the pictures inside an icon) as the launcher stores it
// from the content delivery network: read back from the file and checked. An accepted file
// never exceeds the byte limit and never declares more pixels than allowed or none.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "FuzzSupport.h"
#include "fs/PictureCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path file = LauncherFuzz::workFolder() / "Splash.png";
    LauncherFuzz::writeFile(file, std::string_view(reinterpret_cast<const char*>(data), size));
    const auto bytes = Launcher::readCheckedPicture(file.wstring(), nullptr);
    if (!bytes) {
        return 0;
    }
    const Launcher::PictureCheck check = Launcher::checkPicture(*bytes);
    if (!check.accepted || bytes->size() != size || size > Launcher::kMaxPictureBytes ||
        check.width == 0 || check.height == 0 || check.width > Launcher::kMaxPictureSide ||
        check.height > Launcher::kMaxPictureSide) {
        std::abort();
    }
    return 0;
}
