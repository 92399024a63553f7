// The window's icon file: checked, then decoded by the window's own icon reader when the
// check lets it through, as the window does. Neither the check nor the reader lets a picture
// beyond the icon limits through.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fs/PictureCheck.h"
#include "ui/IconFile_unix.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const Launcher::PictureCheck check = Launcher::checkPicture(bytes);
    if (!check.accepted || check.kind != Launcher::PictureKind::icon) {
        return 0;
    }
    if (check.width > Launcher::kMaxIconSide || check.height > Launcher::kMaxIconSide) {
        std::abort();
    }
    const Launcher::SurfaceHandle icon = Launcher::decodeIcon(data, size);
    if (icon && (static_cast<std::uint32_t>(icon->w) > Launcher::kMaxIconSide ||
                 static_cast<std::uint32_t>(icon->h) > Launcher::kMaxIconSide)) {
        std::abort();
    }
    return 0;
}
