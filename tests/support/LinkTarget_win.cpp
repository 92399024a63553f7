#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <vector>

#include "support/LinkTarget.h"

namespace LauncherTest {

namespace {

// The symbolic-link form of the reparse data that FSCTL_GET_REPARSE_POINT returns: the
// names are byte offsets and lengths into `names`.
struct SymbolicLinkData {
    DWORD tag;
    WORD dataLength;
    WORD reserved;
    WORD substituteOffset;
    WORD substituteLength;
    WORD printOffset;
    WORD printLength;
    DWORD flags;
    WCHAR names[1];
};

constexpr DWORD kSymbolicLinkTag = 0xA000000C;  // IO_REPARSE_TAG_SYMLINK

}  // namespace

std::wstring linkTarget(const std::filesystem::path& link) {
    const HANDLE file = CreateFileW(
        link.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return {};
    }
    std::vector<DWORD> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE / sizeof(DWORD));
    DWORD received = 0;
    const BOOL read =
        DeviceIoControl(file, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                        static_cast<DWORD>(buffer.size() * sizeof(DWORD)), &received, nullptr);
    CloseHandle(file);
    const auto* data = reinterpret_cast<const SymbolicLinkData*>(buffer.data());
    if (!read || received < offsetof(SymbolicLinkData, names) || data->tag != kSymbolicLinkTag) {
        return {};
    }
    // The print name is the text as given; the substitute name may carry a "\??\" prefix.
    const bool printed = data->printLength != 0;
    const WORD offset = printed ? data->printOffset : data->substituteOffset;
    const WORD length = printed ? data->printLength : data->substituteLength;
    if (offsetof(SymbolicLinkData, names) + offset + length > received) {
        return {};
    }
    return std::wstring(data->names + offset / sizeof(WCHAR), length / sizeof(WCHAR));
}

}  // namespace LauncherTest
