#pragma once

#include <string>

namespace Launcher {

// The font file fontconfig picks for `family` (its metric-compatible stand-in when the
// family itself is not installed, e.g. Liberation Sans for Arial); "" when there is none.
std::string findFontFile(const char* family);

}  // namespace Launcher
