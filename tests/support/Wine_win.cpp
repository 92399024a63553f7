/*
 * Windows build of the Wine check; it looks up an export without loading any module.
 */
#include <windows.h>

#include "support/Wine.h"

namespace LauncherTest {

bool runningUnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace LauncherTest
