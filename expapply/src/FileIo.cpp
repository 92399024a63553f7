/*
 * Platform-independent parts of the file classes: moves, destructors, and the read and write loops
 * built on the single-call fileHandle primitives. Each object owns one handle or mapping. A move
 * hands it over and leaves the source holding kNone or null, so the source's destructor releases
 * nothing. Destructors close quietly and drop any error; for a written file, OutputFile::close is
 * the call that reports one.
 */
#include "FileIo.h"

namespace expapply {

InputFile::InputFile(InputFile&& other) noexcept
    : handle_(other.handle_), size_(other.size_), path_(std::move(other.path_)) {
    other.handle_ = fileHandle::kNone;
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    // Without this check, a self-move would close the handle it is about to keep.
    if (this != &other) {
        close();
        handle_ = other.handle_;
        size_ = other.size_;
        path_ = std::move(other.path_);
        other.handle_ = fileHandle::kNone;
    }
    return *this;
}

InputFile::~InputFile() {
    close();
}

void InputFile::close() noexcept {
    if (handle_ != fileHandle::kNone) {
        fileHandle::closeQuietly(handle_);
        handle_ = fileHandle::kNone;
    }
}

// Loops because one read may return fewer bytes than asked, and stops early only when readOnce
// returns 0 at the end of the file. Example: for a 10-byte file, offset 6 and count 8 give 4. Read
// errors arrive as IoError from readOnce.
size_t InputFile::readAt(uint64_t offset, void* buffer, size_t count) const {
    size_t done = 0;
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (done < count) {
        size_t got =
            fileHandle::readOnce(handle_, offset + done, bytes + done, count - done, path_);
        if (got == 0) {
            break;
        }
        done += got;
    }
    return done;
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

OutputFile::OutputFile(OutputFile&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)) {
    other.handle_ = fileHandle::kNone;
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        closeQuietly();
        handle_ = other.handle_;
        path_ = std::move(other.path_);
        other.handle_ = fileHandle::kNone;
    }
    return *this;
}

OutputFile::~OutputFile() {
    closeQuietly();
}

// Writes the remainder again after a short write. A failure throws IoError from writeOnce, leaving
// an unknown leading part of the data written.
void OutputFile::write(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        size_t put = fileHandle::writeOnce(handle_, bytes, size, path_);
        bytes += put;
        size -= put;
    }
}

void OutputFile::closeQuietly() noexcept {
    if (handle_ != fileHandle::kNone) {
        fileHandle::closeQuietly(handle_);
        handle_ = fileHandle::kNone;
    }
}

}  // namespace expapply
