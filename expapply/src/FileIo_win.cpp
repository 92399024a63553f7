/*
 * Windows side of the file layer: opening files for reading, read-only memory mapping, creating
 * new output files, flushing and closing them, replacing a file by a move, and single reads and
 * writes on raw handles kept as intptr_t. openForReading is shared by InputFile::open and
 * MappedFile::open and returns an open handle plus the file size. Every Win32 failure passes its
 * GetLastError code through faultOf and leaves as an IoError that names the action, the path and
 * the numeric code. On this platform keepsPermissionBits reports false, so permission bits are
 * neither read nor set.
 */
#include <windows.h>

#include <algorithm>
#include <limits>

#include "FileIo.h"
#include "PatchPath.h"

namespace expapply {
namespace {

// Folds Win32 error codes into the few IoFault categories callers map to patch error codes; any
// code not listed becomes IoFault::other.
IoFault faultOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return IoFault::notFound;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
            return IoFault::accessDenied;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return IoFault::alreadyExists;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return IoFault::diskFull;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return IoFault::outOfMemory;
        default:
            return IoFault::other;
    }
}

// The message reads as the action, the path text, then "Windows error" and the raw code, so the
// original number is kept even when the fault is only "other".
[[noreturn]] void fail(const char* what, const std::filesystem::path& path, DWORD error) {
    throw IoError(faultOf(error), std::string(what) + " " + pathText(path) + ": Windows error " +
                                      std::to_string(error));
}

HANDLE openForReading(const std::filesystem::path& path, uint64_t& size) {
    // Sharing read and delete lets other openers read, or delete and rename, the file while it is
    // open, but not write to it.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        fail("cannot open", path, GetLastError());
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) {
        // The error is taken before CloseHandle, which may change the thread's last error.
        DWORD error = GetLastError();
        CloseHandle(file);
        fail("cannot inspect", path, error);
    }
    // A directory is refused with IoFault::other and its handle is closed before the throw.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(file);
        throw IoError(IoFault::other, "not a regular file: " + pathText(path));
    }
    // The size comes in two 32-bit halves: high 1 and low 0x10 give 0x1_0000_0010 bytes.
    size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    return file;
}

// Converts between the integer form the file classes store and the HANDLE the Win32 calls take,
// both ways without any check.
HANDLE handleOf(intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}
intptr_t storedHandle(HANDLE handle) {
    return reinterpret_cast<intptr_t>(handle);
}

}  // namespace

InputFile InputFile::open(const std::filesystem::path& path) {
    uint64_t size = 0;
    HANDLE file = openForReading(path, size);
    return InputFile(storedHandle(file), size, path);
}

// An empty file yields an empty map with no view, because Windows cannot map a zero-length file.
MappedFile MappedFile::open(const std::filesystem::path& path) {
    uint64_t size = 0;
    HANDLE file = openForReading(path, size);
    if (size == 0) {
        CloseHandle(file);
        return MappedFile(nullptr, 0);
    }
    // Only reachable where size_t is narrower than 64 bits: a file larger than the address range
    // cannot be mapped.
    if (size > std::numeric_limits<size_t>::max()) {
        CloseHandle(file);
        throw IoError(IoFault::outOfMemory, "too large to map: " + pathText(path));
    }
    // The mapping keeps its own reference to the file, so the file handle can be closed at once;
    // the error is read first so CloseHandle cannot overwrite it.
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    DWORD error = GetLastError();
    CloseHandle(file);
    if (mapping == nullptr) {
        fail("cannot map", path, error);
    }
    // Maps the whole file read-only; the view stays valid after the mapping handle is closed and
    // lasts until unmap.
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size));
    error = GetLastError();
    CloseHandle(mapping);
    if (view == nullptr) {
        fail("cannot map", path, error);
    }
    return MappedFile(static_cast<const uint8_t*>(view), static_cast<size_t>(size));
}

// Calling unmap twice is harmless: the second call finds data_ null and does nothing.
void MappedFile::unmap() noexcept {
    if (data_ != nullptr) {
        UnmapViewOfFile(data_);
        data_ = nullptr;
        size_ = 0;
    }
}

OutputFile OutputFile::createNew(const std::filesystem::path& path) {
    // CREATE_NEW fails when the name already exists (IoFault::alreadyExists), and share mode 0
    // keeps any other opener out while the file is open.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        fail("cannot create", path, GetLastError());
    }
    return OutputFile(storedHandle(file), path);
}

void OutputFile::flushToDisk() {
    if (!FlushFileBuffers(handleOf(handle_))) {
        fail("cannot flush", path_, GetLastError());
    }
}

// handle_ is cleared before CloseHandle, so the object never keeps a closed handle, even when
// close throws.
void OutputFile::close() {
    HANDLE file = handleOf(handle_);
    handle_ = fileHandle::kNone;
    if (file != INVALID_HANDLE_VALUE && !CloseHandle(file)) {
        fail("cannot close", path_, GetLastError());
    }
}

void replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Replaces an existing target, and write-through makes the call return only once the move is
    // on disk.
    if (!MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        fail("cannot move into place", to, GetLastError());
    }
}

// NTFS has no Unix permission bits; the read-only attribute is left alone so that a later
// patch can still replace the file.
bool keepsPermissionBits() {
    return false;
}

namespace fileHandle {

// Reads at most count bytes at the given offset and returns how many arrived; 0 means the offset
// was at or past the end.
size_t readOnce(intptr_t handle, uint64_t offset, void* buffer, size_t count,
                const std::filesystem::path& path) {
    // An explicit offset per read keeps reads from several threads independent.
    OVERLAPPED at{};
    // The 64-bit offset is split in two: 0x1_0000_0010 becomes Offset 0x10 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    // One request is capped at half the DWORD range, so a larger count returns fewer bytes than
    // asked.
    DWORD chunk =
        static_cast<DWORD>(std::min<size_t>(count, std::numeric_limits<DWORD>::max() / 2));
    DWORD got = 0;
    if (!ReadFile(handleOf(handle), buffer, chunk, &got, &at)) {
        DWORD error = GetLastError();
        // A synchronous read with an OVERLAPPED offset at end of file fails with ERROR_HANDLE_EOF;
        // that is reported as 0 bytes instead of an error.
        if (error == ERROR_HANDLE_EOF) {
            return 0;
        }
        fail("cannot read", path, error);
    }
    return got;
}

size_t writeOnce(intptr_t handle, const void* data, size_t size,
                 const std::filesystem::path& path) {
    // One write is capped at 1 GiB; the return value is the bytes actually written, which can be
    // fewer than size.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    DWORD put = 0;
    // Without an OVERLAPPED the write lands at the handle's current position, so writes go in
    // order, one after another.
    if (!WriteFile(handleOf(handle), data, chunk, &put, nullptr)) {
        fail("cannot write", path, GetLastError());
    }
    return put;
}

// Any failure of CloseHandle is ignored.
void closeQuietly(intptr_t handle) noexcept {
    CloseHandle(handleOf(handle));
}

}  // namespace fileHandle

}  // namespace expapply
