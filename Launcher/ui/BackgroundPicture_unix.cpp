/*
 * Turns the bytes of a bitmap file into the window's background surface. The bytes are checked by
 * checkPicture, read through a read-only SDL stream, decoded, and converted to the back buffer's
 * format.
 */
#include "ui/BackgroundPicture_unix.h"

#include "fs/PictureCheck.h"

namespace Launcher {

SurfaceHandle decodeBackground(std::string_view bytes) {
    const PictureCheck check = checkPicture(bytes);
    if (!check.accepted || check.kind != PictureKind::bitmap) {
        return {};
    }
    SDL_RWops* stream = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
    if (stream == nullptr) {
        return {};
    }
    // The 1 makes SDL close the stream itself, also when decoding fails.
    SurfaceHandle loaded = ownSurface(SDL_LoadBMP_RW(stream, 1));
    if (!loaded) {
        return loaded;
    }
    SurfaceHandle converted =
        ownSurface(SDL_ConvertSurfaceFormat(loaded.get(), kBackBufferFormat, 0));
    // If conversion fails, the decoded surface is returned in its own format rather than null.
    return converted ? std::move(converted) : std::move(loaded);
}

}  // namespace Launcher
