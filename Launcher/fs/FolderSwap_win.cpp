#include <windows.h>

#include "fs/FolderSwap.h"
#include "fs/FolderSwapPlatform.h"
#include "fs/PathText.h"

namespace Launcher {

namespace {

// "\\?\C:\x" is C:\x and "\\?\UNC\server\share" is \\server\share to everything else.
std::wstring withoutLongPathPrefix(const std::wstring& path) {
    static const std::wstring kUnc = L"\\\\?\\UNC\\";
    static const std::wstring kLong = L"\\\\?\\";
    if (path.compare(0, kUnc.size(), kUnc) == 0) {
        return L"\\\\" + path.substr(kUnc.size());
    }
    if (path.compare(0, kLong.size(), kLong) == 0) {
        return path.substr(kLong.size());
    }
    return path;
}

}  // namespace

std::wstring realFolderOf(const std::wstring& folder) {
    const std::wstring text = withoutTrailingSeparators(folder);
    if (text.empty()) {
        return folder;
    }
    // Opening the folder follows its links and junctions; the handle then names where it
    // really is. No access is asked, so nothing that holds the folder open is in the way.
    HANDLE handle =
        ::CreateFileW(text.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return asFolderPath(text);
    }
    std::wstring buffer(MAX_PATH, L'\0');
    DWORD length = ::GetFinalPathNameByHandleW(handle, buffer.data(),
                                               static_cast<DWORD>(buffer.size()), VOLUME_NAME_DOS);
    if (length >= buffer.size()) {
        buffer.assign(length + 1, L'\0');
        length = ::GetFinalPathNameByHandleW(handle, buffer.data(),
                                             static_cast<DWORD>(buffer.size()), VOLUME_NAME_DOS);
    }
    ::CloseHandle(handle);
    if (length == 0 || length >= buffer.size()) {
        return asFolderPath(text);
    }
    buffer.resize(length);
    return asFolderPath(withoutLongPathPrefix(buffer));
}

// The standard library renames with MoveFileExW and reports its ERROR_ACCESS_DENIED, the
// answer for a folder with a file open below it, as EACCES, and every other refusal as EIO.
bool isTransientRenameRefusal(const std::error_code& error) {
    return error == std::errc::permission_denied;
}

// MoveFileExW copies a file to another volume itself; a folder it refuses there with a code
// the library reports as EIO, like most refusals, so a copy is tried for those.
bool isCrossVolumeRefusal(const std::error_code& error) {
    return error == std::errc::io_error || error == std::errc::cross_device_link;
}

}  // namespace Launcher
