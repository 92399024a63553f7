#pragma once

#include <string_view>

#include "ui/SdlHandles_unix.h"

namespace Launcher {

// The pixel format the window paints in.
inline constexpr Uint32 kBackBufferFormat = SDL_PIXELFORMAT_RGB888;

// The window's background from the bytes of a bitmap file: checked against the picture
// limits before SDL decodes it, then converted to the back buffer's format. Null when the
// picture is refused or does not decode.
SurfaceHandle decodeBackground(std::string_view bytes);

}  // namespace Launcher
