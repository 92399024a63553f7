/*
 * Windows counterpart of the durable replacement: the content is flushed with FlushFileBuffers
 * before MoveFileExW renames the temporary over the target, and any failure once the temporary
 * exists deletes it. Only a folder at the target is refused, and the first error recorded is the
 * one returned.
 */
#include <windows.h>

#include <algorithm>
#include <string>

#include "util/FileReplace.h"

namespace Launcher {

namespace {

std::error_code lastError() {
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

// Writes everything in pieces a DWORD can count.
bool writeAll(HANDLE file, std::string_view bytes) {
    // One MiB per call keeps the length within a DWORD: e.g. 3 MiB of bytes take three writes, and
    // a partial write continues from where it stopped.
    constexpr std::size_t kPiece = 1u << 20;
    while (!bytes.empty()) {
        const DWORD wanted = static_cast<DWORD>(std::min(bytes.size(), kPiece));
        DWORD written = 0;
        // A call that writes nothing ends the loop rather than repeating it forever.
        if (!WriteFile(file, bytes.data(), wanted, &written, nullptr) || written == 0) {
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

}  // namespace

std::error_code replaceFileDurably(const std::filesystem::path& path, std::string_view bytes) {
    const std::wstring target = path.native();
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return std::error_code(ERROR_DIRECTORY, std::system_category());
    }
    // The char suffix is widened byte by byte, which holds for its ASCII characters; the -1 leaves
    // out its terminating NUL.
    const std::wstring temporary =
        target + std::wstring(kReplaceTemporarySuffix,
                              kReplaceTemporarySuffix + sizeof(kReplaceTemporarySuffix) - 1);
    // CREATE_ALWAYS truncates a leftover temporary; share mode 0 keeps other handles off it while
    // it is written.
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return lastError();
    }
    std::error_code error;
    if (!writeAll(file, bytes) || !FlushFileBuffers(file)) {
        error = lastError();
    }
    // A close error counts only when writing and flushing succeeded, so the first cause is the one
    // reported.
    if (!CloseHandle(file) && !error) {
        error = lastError();
    }
    // Write-through: the call returns once the new name is on the disk, not only in the cache.
    if (!error && !MoveFileExW(temporary.c_str(), target.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = lastError();
    }
    if (error) {
        DeleteFileW(temporary.c_str());
    }
    return error;
}

std::error_code moveIntoPlaceDurably(const std::filesystem::path& temporary,
                                     const std::filesystem::path& path) {
    const std::wstring target = path.native();
    std::error_code error;
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = std::error_code(ERROR_DIRECTORY, std::system_category());
    }
    if (!error) {
        // OPEN_EXISTING: the caller's temporary must already be there; it is opened for writing
        // only so that its buffers can be flushed.
        HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            error = lastError();
        } else {
            if (!FlushFileBuffers(file)) {
                error = lastError();
            }
            if (!CloseHandle(file) && !error) {
                error = lastError();
            }
        }
    }
    // Write-through: the call returns once the new name is on the disk, not only in the cache.
    if (!error && !MoveFileExW(temporary.c_str(), target.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = lastError();
    }
    if (error) {
        DeleteFileW(temporary.c_str());
    }
    return error;
}

}  // namespace Launcher
