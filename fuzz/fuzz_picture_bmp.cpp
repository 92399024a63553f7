// The window's background as it arrives from the content delivery network or lies in the
// resource folder: checked, decoded and painted the way the window does. Whatever the bytes,
// a picture the check lets through must decode to exactly the size it declared, within the
// limits, and paint without touching memory outside the window's buffer.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fs/PictureCheck.h"
#include "ui/BackgroundPicture_unix.h"
#include "ui/SplashPainter_unix.h"
#include "ui/SplashState.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const Launcher::PictureCheck check = Launcher::checkPicture(bytes);
    const Launcher::SurfaceHandle background = Launcher::decodeBackground(bytes);
    if (!background) {
        return 0;
    }
    if (!check.accepted || check.kind != Launcher::PictureKind::bitmap ||
        static_cast<std::uint32_t>(background->w) != check.width ||
        static_cast<std::uint32_t>(background->h) != check.height ||
        check.width > Launcher::kMaxPictureSide || check.height > Launcher::kMaxPictureSide) {
        std::abort();
    }
    Launcher::SplashState state;
    state.layout();
    const Launcher::SurfaceHandle target = Launcher::ownSurface(SDL_CreateRGBSurfaceWithFormat(
        0, state.width, state.height, 32, Launcher::kBackBufferFormat));
    if (target) {
        Launcher::paintSplash(state, background.get(), nullptr, target.get());
    }
    return 0;
}
