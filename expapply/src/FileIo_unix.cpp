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
        int error = errno;
        ::close(fd);
        fail("cannot inspect", path, error);
    }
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

InputFile::InputFile(InputFile&& other) noexcept
    : handle_(other.handle_), size_(other.size_), path_(std::move(other.path_)) {
    other.handle_ = -1;
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        size_ = other.size_;
        path_ = std::move(other.path_);
        other.handle_ = -1;
    }
    return *this;
}

InputFile::~InputFile() {
    close();
}

void InputFile::close() noexcept {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
        handle_ = -1;
    }
}

size_t InputFile::readAt(uint64_t offset, void* buffer, size_t count) const {
    size_t done = 0;
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (done < count) {
        ssize_t got = ::pread(static_cast<int>(handle_), bytes + done, count - done,
                              static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("cannot read", path_, errno);
        }
        if (got == 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    return done;
}

MappedFile MappedFile::open(const std::filesystem::path& path) {
    uint64_t size = 0;
    int fd = openForReading(path, size);
    if (size == 0) {
        ::close(fd);
        return MappedFile(nullptr, 0);
    }
    if (size > std::numeric_limits<size_t>::max()) {
        ::close(fd);
        throw IoError(IoFault::outOfMemory, "too large to map: " + pathText(path));
    }
    void* view = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
    int error = errno;
    ::close(fd);
    if (view == MAP_FAILED) {
        fail("cannot map", path, error);
    }
    return MappedFile(static_cast<const uint8_t*>(view), static_cast<size_t>(size));
}

MappedFile::MappedFile(MappedFile&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        unmap();
        data_ = other.data_;
        size_ = other.size_;
        other.data_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

MappedFile::~MappedFile() {
    unmap();
}

void MappedFile::unmap() noexcept {
    if (data_ != nullptr) {
        ::munmap(const_cast<uint8_t*>(data_), size_);
        data_ = nullptr;
        size_ = 0;
    }
}

OutputFile OutputFile::createNew(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        fail("cannot create", path, errno);
    }
    return OutputFile(fd, path);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)) {
    other.handle_ = -1;
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        closeQuietly();
        handle_ = other.handle_;
        path_ = std::move(other.path_);
        other.handle_ = -1;
    }
    return *this;
}

OutputFile::~OutputFile() {
    closeQuietly();
}

void OutputFile::write(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        ssize_t put = ::write(static_cast<int>(handle_), bytes, size);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("cannot write", path_, errno);
        }
        bytes += put;
        size -= static_cast<size_t>(put);
    }
}

void OutputFile::flushToDisk() {
    if (::fsync(static_cast<int>(handle_)) != 0) {
        fail("cannot flush", path_, errno);
    }
}

void OutputFile::close() {
    int fd = static_cast<int>(handle_);
    handle_ = -1;
    // Delayed allocation can report a full disk only when the file is closed.
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
        fail("cannot close", path_, errno);
    }
}

void OutputFile::closeQuietly() noexcept {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
        handle_ = -1;
    }
}

void replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        fail("cannot move into place", to, errno);
    }
}

bool keepsPermissionBits() {
    return true;
}

}  // namespace expapply
