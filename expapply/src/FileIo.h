#pragma once

// The operating-system side of reading and writing the files of a patch and of a target
// folder: positional reads, read-only mappings, new files written and flushed to the disk, and
// the replace-by-rename that puts a finished file into place. Folder operations and
// permissions go through std::filesystem in the portable code.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace expapply {

enum class IoFault { notFound, accessDenied, alreadyExists, diskFull, outOfMemory, other };

class IoError : public std::runtime_error {
public:
    IoError(IoFault fault, const std::string& message)
        : std::runtime_error(message), fault_(fault) {}

    IoFault fault() const { return fault_; }

private:
    IoFault fault_;
};

// A file opened for reading at any offset; one object may be read from several threads.
class InputFile {
public:
    static InputFile open(const std::filesystem::path& path);

    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    uint64_t size() const { return size_; }
    // Reads up to `count` bytes at `offset`; fewer only at the end of the file.
    size_t readAt(uint64_t offset, void* buffer, size_t count) const;

private:
    InputFile(intptr_t handle, uint64_t size, std::filesystem::path path)
        : handle_(handle), size_(size), path_(std::move(path)) {}
    void close() noexcept;

    intptr_t handle_;
    uint64_t size_;
    std::filesystem::path path_;
};

// A whole file mapped read-only (the old file a delta refers back to). An empty file maps to
// no memory at all.
class MappedFile {
public:
    static MappedFile open(const std::filesystem::path& path);

    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    MappedFile(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    void unmap() noexcept;

    const uint8_t* data_;
    size_t size_;
};

// A file that must not exist yet, written front to back. Destroying an unfinished file closes
// it; removing it is the owner's business.
class OutputFile {
public:
    static OutputFile createNew(const std::filesystem::path& path);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    void write(const void* data, size_t size);
    // Waits until the written content is on the disk, so a later rename cannot expose a file
    // whose data was lost in a crash.
    void flushToDisk();
    void close();

    const std::filesystem::path& path() const { return path_; }

private:
    OutputFile(intptr_t handle, std::filesystem::path path)
        : handle_(handle), path_(std::move(path)) {}
    void closeQuietly() noexcept;

    intptr_t handle_;
    std::filesystem::path path_;
};

// Moves `from` onto `to` in one step, replacing a file already at `to`.
void replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether files of this platform carry Unix permission bits worth keeping.
bool keepsPermissionBits();

// The single operating-system calls the classes above are built on (FileIo_unix.cpp,
// FileIo_win.cpp); the loops around them are the same everywhere (FileIo.cpp). A stored
// handle is a file descriptor or a HANDLE, and both platforms use -1 for none.
namespace fileHandle {

inline constexpr intptr_t kNone = -1;

// One read of at most `count` bytes at `offset`; 0 only at the end of the file.
size_t readOnce(intptr_t handle, uint64_t offset, void* buffer, size_t count,
                const std::filesystem::path& path);
// One write of at most `size` bytes at the current position; how many were written.
size_t writeOnce(intptr_t handle, const void* data, size_t size, const std::filesystem::path& path);
// Closes a handle whose pending writes are of no interest (reading, or given up).
void closeQuietly(intptr_t handle) noexcept;

}  // namespace fileHandle

}  // namespace expapply
