/*
 * Reads one key of an INI section through the Windows profile API; a missing key gives the empty
 * default, and a longer value is cut to the buffer.
 */
#include <windows.h>

#include "config/IniFile.h"

namespace Launcher {

std::wstring readProfileString(const std::wstring& iniPath, const std::wstring& section,
                               const std::wstring& key) {
    wchar_t buffer[kProfileBufferChars] = {};
    ::GetPrivateProfileStringW(section.c_str(), key.c_str(), L"", buffer,
                               static_cast<DWORD>(kProfileBufferChars), iniPath.c_str());
    return buffer;
}

}  // namespace Launcher
