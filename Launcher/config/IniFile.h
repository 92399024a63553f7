#pragma once

#include <cstddef>
#include <string>

namespace Launcher {

// Characters a profile value is read into, the terminating NUL included: a longer value is
// cut to one character less.
inline constexpr std::size_t kProfileBufferChars = 260;

// The value of `key` in `section` of the INI file at `iniPath`, read with the rules of the
// Windows profile-string reader: section and key names ignore letter case, the value is
// trimmed, one pair of enclosing quotes is dropped, and a missing file, section or key gives
// the empty text.
std::wstring readProfileString(const std::wstring& iniPath, const std::wstring& section,
                               const std::wstring& key);

}  // namespace Launcher
