#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/SdlHandles_unix.h"

namespace Launcher {

// The largest picture of a Windows icon file as a surface with an alpha channel. Pictures
// stored as device-independent bitmaps (1, 4, 8, 24 and 32 bits per pixel, uncompressed)
// are read; PNG pictures inside the icon are passed over. Null when no picture can be read.
SurfaceHandle loadIconFile(const std::string& path);
SurfaceHandle decodeIcon(const std::uint8_t* data, std::size_t size);

}  // namespace Launcher
