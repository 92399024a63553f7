/*
 * POSIX implementation of the file layer. Each operation is one system call, with errno turned
 * into an IoFault and a message naming the path. Reads use pread at explicit offsets, so threads
 * sharing one InputFile never move a shared position. Mappings are private and read-only, and
 * their descriptor is closed once the mapping exists. New files are created exclusively, flushed
 * with fsync, closed with the close result checked, and moved into place with rename.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "FileIo.h"
#include "PatchPath.h"

namespace expapply {
namespace {

// Callers branch on the fault, not on errno. For example, EDQUOT and EFBIG both count as a full
// disk, and ENOTDIR counts as not found.
IoFault faultOf(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return IoFault::notFound;
        case EACCES:
        case EPERM:
        case EROFS:
        case ETXTBSY:
            return IoFault::accessDenied;
        case EEXIST:
            return IoFault::alreadyExists;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return IoFault::diskFull;
        case ENOMEM:
            return IoFault::outOfMemory;
        default:
            return IoFault::other;
    }
}

// The message has the form "cannot open", then the path, then the system's text for the error.
[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error) {
    throw IoError(faultOf(error),
                  std::string(what) + " " + pathText(path) + ": " + std::strerror(error));
}

int openForReading(const std::filesystem::path& path, uint64_t& size) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail("cannot open", path, errno);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // errno is saved before close, which may overwrite it.
        int error = errno;
        ::close(fd);
        fail("cannot inspect", path, error);
    }
    // Refuses folders, devices and pipes, so the size taken from st_size describes readable
    // content.
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        throw IoError(IoFault::other, "not a regular file: " + pathText(path));
    }
    size = static_cast<uint64_t>(info.st_size);
    return fd;
}

}  // namespace

InputFile InputFile::open(const std::filesystem::path& path) {
    uint64_t size = 0;
    int fd = openForReading(path, size);
    return InputFile(fd, size, path);
}

MappedFile MappedFile::open(const std::filesystem::path& path) {
    uint64_t size = 0;
    int fd = openForReading(path, size);
    // mmap rejects a zero length, so an empty file gets a null mapping without calling it.
    if (size == 0) {
        ::close(fd);
        return MappedFile(nullptr, 0);
    }
    // Matters only where size_t is 32 bits: a file over 4 GiB cannot be mapped there.
    if (size > std::numeric_limits<size_t>::max()) {
        ::close(fd);
        throw IoError(IoFault::outOfMemory, "too large to map: " + pathText(path));
    }
    void* view = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
    // errno is saved before close. The mapping stays valid after its descriptor is closed.
    int error = errno;
    ::close(fd);
    if (view == MAP_FAILED) {
        fail("cannot map", path, error);
    }
    return MappedFile(static_cast<const uint8_t*>(view), static_cast<size_t>(size));
}

void MappedFile::unmap() noexcept {
    if (data_ != nullptr) {
        ::munmap(const_cast<uint8_t*>(data_), size_);
        data_ = nullptr;
        size_ = 0;
    }
}

OutputFile OutputFile::createNew(const std::filesystem::path& path) {
    // O_EXCL makes creation fail with EEXIST, which becomes alreadyExists, if anything already
    // exists at the path. The mode 0644 is further reduced by the process umask.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        fail("cannot create", path, errno);
    }
    return OutputFile(fd, path);
}

void OutputFile::flushToDisk() {
    if (::fsync(static_cast<int>(handle_)) != 0) {
        fail("cannot flush", path_, errno);
    }
}

void OutputFile::close() {
    // The handle is cleared before closing, so if this throws, the destructor does not close the
    // same descriptor a second time.
    int fd = static_cast<int>(handle_);
    handle_ = fileHandle::kNone;
    // Delayed allocation can report a full disk only when the file is closed.
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
        fail("cannot close", path_, errno);
    }
}

void replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    // On one file system, rename swaps in the new file in one step, replacing any file already at
    // `to`. The error message names the destination.
    if (::rename(from.c_str(), to.c_str()) != 0) {
        fail("cannot move into place", to, errno);
    }
}

bool keepsPermissionBits() {
    return true;
}

namespace fileHandle {

size_t readOnce(intptr_t handle, uint64_t offset, void* buffer, size_t count,
                const std::filesystem::path& path) {
    for (;;) {
        // pread leaves the descriptor's position alone and is retried when interrupted. A result
        // of 0 therefore means end of file.
        ssize_t got = ::pread(static_cast<int>(handle), buffer, count, static_cast<off_t>(offset));
        if (got >= 0) {
            return static_cast<size_t>(got);
        }
        if (errno != EINTR) {
            fail("cannot read", path, errno);
        }
    }
}

size_t writeOnce(intptr_t handle, const void* data, size_t size,
                 const std::filesystem::path& path) {
    for (;;) {
        // Writes at the descriptor's current position, retries when interrupted, and returns a
        // short count for the caller's loop to continue from.
        ssize_t put = ::write(static_cast<int>(handle), data, size);
        if (put >= 0) {
            return static_cast<size_t>(put);
        }
        if (errno != EINTR) {
            fail("cannot write", path, errno);
        }
    }
}

void closeQuietly(intptr_t handle) noexcept {
    ::close(static_cast<int>(handle));
}

}  // namespace fileHandle

}  // namespace expapply
