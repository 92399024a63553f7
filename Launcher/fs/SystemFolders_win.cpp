/*
 * Answers the SystemFolders queries on Windows through the shell folder API, the process's module
 * file name and the volume free-space call.
 */
#include <shlobj.h>
#include <windows.h>

#include <vector>

#include "fs/SystemFolders.h"

namespace Launcher::SystemFolders {

namespace {

std::optional<std::wstring> shellFolder(int folderId) {
    wchar_t buffer[MAX_PATH] = {};
    // SHGFP_TYPE_CURRENT asks for the folder's present location; the call writes into a buffer of
    // MAX_PATH characters.
    if (FAILED(SHGetFolderPathW(nullptr, folderId, nullptr, SHGFP_TYPE_CURRENT, buffer))) {
        return std::nullopt;
    }
    return std::wstring(buffer);
}

}  // namespace

std::wstring executableFile() {
    // A path longer than MAX_PATH is cut by the call; grow until it fits.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return {};
        }
        // When the name is cut, the call returns the full buffer size, so only a shorter length
        // proves the path is complete.
        if (length < buffer.size()) {
            return std::wstring(buffer.data(), length);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<std::wstring> applicationData() {
    return shellFolder(CSIDL_APPDATA);
}

std::optional<std::wstring> desktop() {
    return shellFolder(CSIDL_DESKTOP);
}

std::optional<std::wstring> programFiles() {
    return shellFolder(CSIDL_PROGRAM_FILES);
}

std::uint64_t freeBytes(const std::wstring& folder) {
    ULARGE_INTEGER available{};
    // The first output is the space available to the calling user, which can be less than the
    // volume's free space when quotas apply.
    if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) {
        return 0;
    }
    return available.QuadPart;
}

}  // namespace Launcher::SystemFolders
