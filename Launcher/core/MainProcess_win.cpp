#include "core/MainProcess_win.h"

#include <windows.h>

#include <cstring>

#include "util/Text.h"
#include "util/Utf8Codec.h"

namespace Launcher {

namespace {

// The system's error texts come in the ANSI code page, but the filesystem library writes
// the paths in them in UTF-8: a text that already is UTF-8 is kept, so a path with letters
// beyond ASCII is not garbled by a second conversion.
std::string utf8ErrorText(const char* text) {
    std::wstring decoded;
    if (Utf8Codec::decode(text, std::strlen(text), true, decoded)) {
        return text;
    }
    return WideToUtf8(AnsiToWide(text));
}

}  // namespace

void CMainProcess_Win::reportFileError(const char* where, int code, const char* desc) {
    // A file that cannot be removed for want of rights is expected (a folder of another
    // user or one being elevated for); it is not worth an event.
    if (where != nullptr && CompareNoCase(where, "remove") == 0 && code == ERROR_ACCESS_DENIED) {
        return;
    }
    if (desc == nullptr) {
        MainProcess::reportFileError(where, code, nullptr);
        return;
    }
    const std::string text = utf8ErrorText(desc);
    MainProcess::reportFileError(where, code, text.c_str());
}

}  // namespace Launcher
