/*
 * Gives minizip a read-only file layer that serves its many small reads from two 512 KiB windows.
 * Each open stream is an `ArchiveFile` created by `openArchive` and deleted by `closeArchive`. In
 * between, minizip passes it back as the opaque stream pointer to the read, seek, tell and error
 * callbacks. A read is served from whichever window holds the current position; if neither does,
 * the least recently used window is refilled with one positional read. Large reads with no window
 * hit go straight to the caller's buffer. Seeks only move the position, so returning into a loaded
 * window costs no I/O.
 */
#include "patch/ArchiveFile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "fs/FileSystem.h"

namespace Launcher {

namespace {

// Two windows: one stays on the central directory while the other moves through the data.
constexpr std::size_t kWindowCount = 2;
// A read of at least this size that no window covers bypasses the windows entirely.
constexpr std::size_t kWindowSize = 512 * 1024;

class ArchiveFile {
public:
    // The length is taken once at open; reads stop there.
    explicit ArchiveFile(_Util::FilePtr file) : file_(std::move(file)), length_(file_.length()) {}

    // Each pass copies from a window, reads directly, or refills a window. For example, at
    // position 1,000,000 with a window at 524,288 of length 524,288, the offset is 475,712 and
    // 48,576 bytes are left. A 100,000-byte request takes those bytes, then refills a window for
    // the remaining 51,424. The result falls short only at the end of the file or on an error.
    uLong read(void* buffer, uLong size) {
        auto* out = static_cast<unsigned char*>(buffer);
        uLong done = 0;
        while (done < size && position_ < length_) {
            const std::size_t wanted = size - done;
            Window* window = windowAt(position_);
            // A window hit is served from the window even for a large request; only a miss goes
            // direct.
            if (window == nullptr && wanted >= kWindowSize) {
                // Large reads go straight to the caller's buffer.
                const std::int64_t got = readFileAt(file_.get(), position_, out + done, wanted);
                // Zero bytes ends the read without an error; only a negative result sets
                // `failed_`, which `error()` reports.
                if (got <= 0) {
                    failed_ = got < 0;
                    break;
                }
                done += static_cast<uLong>(got);
                position_ += static_cast<std::uint64_t>(got);
                continue;
            }
            // A failed refill ends the read with the bytes copied so far.
            if (window == nullptr && (window = refill()) == nullptr) {
                break;
            }
            // `windowAt` and `refill` both return a window whose range holds `position_`, so
            // `offset` is below `window->length`.
            const std::size_t offset = static_cast<std::size_t>(position_ - window->start);
            const std::size_t count = std::min(wanted, window->length - offset);
            std::memcpy(out + done, window->bytes.data() + offset, count);
            done += static_cast<uLong>(count);
            position_ += count;
        }
        return done;
    }

    // Only the position moves and the windows stay loaded, so seeking back to the central
    // directory after reading an entry reuses its window. An unknown origin returns -1.
    long seek(ZPOS64_T offset, int origin) {
        std::uint64_t base = 0;
        switch (origin) {
            case ZLIB_FILEFUNC_SEEK_SET:
                break;
            case ZLIB_FILEFUNC_SEEK_CUR:
                base = position_;
                break;
            case ZLIB_FILEFUNC_SEEK_END:
                base = length_;
                break;
            default:
                return -1;
        }
        // A position past the end is accepted; later reads then return 0 because the loop in
        // `read` requires `position_ < length_`.
        position_ = base + offset;
        return 0;
    }

    ZPOS64_T tell() const { return position_; }
    // Only a failed positional read counts as an error; a short read at the end does not.
    int error() const { return failed_ ? 1 : 0; }

private:
    struct Window {
        std::uint64_t start = 0;
        std::size_t length = 0;
        // Stamp from `uses_`, where a higher value means more recently used. Both windows start at
        // 0 with length 0, so they are empty.
        std::uint64_t lastUse = 0;
        std::vector<unsigned char> bytes;
    };

    // A length of 0 marks an empty window. A hit refreshes its stamp, so the window minizip keeps
    // returning to is not the one replaced.
    Window* windowAt(std::uint64_t position) {
        for (Window& window : windows_) {
            if (window.length != 0 && position >= window.start &&
                position - window.start < window.length) {
                window.lastUse = ++uses_;
                return &window;
            }
        }
        return nullptr;
    }

    // Loads the least recently used window with the bytes from the current position on.
    Window* refill() {
        // The lowest stamp is replaced, and ties go to the first window. For example, with stamps
        // 5 and 8, the window stamped 5 is reloaded at the current position.
        Window& window = *std::min_element(
            windows_.begin(), windows_.end(),
            [](const Window& a, const Window& b) { return a.lastUse < b.lastUse; });
        window.bytes.resize(kWindowSize);
        // The length is cleared before the read, so a failed refill leaves an empty window rather
        // than old bytes under the old start.
        window.length = 0;
        const std::int64_t got =
            readFileAt(file_.get(), position_, window.bytes.data(), window.bytes.size());
        if (got <= 0) {
            failed_ = got < 0;
            return nullptr;
        }
        window.start = position_;
        window.length = static_cast<std::size_t>(got);
        window.lastUse = ++uses_;
        return &window;
    }

    _Util::FilePtr file_;
    std::uint64_t length_;
    std::uint64_t position_ = 0;
    std::uint64_t uses_ = 0;
    bool failed_ = false;
    std::array<Window, kWindowCount> windows_;
};

// The pointer is valid only between `openArchive` and `closeArchive`.
ArchiveFile* archiveOf(voidpf stream) {
    return static_cast<ArchiveFile*>(stream);
}

// minizip passes the path through unchanged, so callers must give a `wchar_t` string. Any mode
// other than plain read returns null, which minizip takes as a failed open.
voidpf ZCALLBACK openArchive(voidpf, const void* filename, int mode) {
    if (filename == nullptr ||
        (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) {
        return nullptr;
    }
    _Util::FilePtr file(openFile(std::wstring(static_cast<const wchar_t*>(filename)), "rb"), false);
    if (!file) {
        return nullptr;
    }
    return new ArchiveFile(std::move(file));
}

uLong ZCALLBACK readArchive(voidpf, voidpf stream, void* buffer, uLong size) {
    return archiveOf(stream)->read(buffer, size);
}

// The layer is read-only: nothing is ever written, so the count is 0.
uLong ZCALLBACK writeArchive(voidpf, voidpf, const void*, uLong) {
    return 0;
}

ZPOS64_T ZCALLBACK tellArchive(voidpf, voidpf stream) {
    return archiveOf(stream)->tell();
}

long ZCALLBACK seekArchive(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    return archiveOf(stream)->seek(offset, origin);
}

int ZCALLBACK closeArchive(voidpf, voidpf stream) {
    delete archiveOf(stream);
    return 0;
}

int ZCALLBACK archiveError(voidpf, voidpf stream) {
    return archiveOf(stream)->error();
}

}  // namespace

// The callbacks ignore `opaque`, so it stays null.
void fillArchiveFileFunctions(zlib_filefunc64_def& functions) {
    functions.zopen64_file = &openArchive;
    functions.zread_file = &readArchive;
    functions.zwrite_file = &writeArchive;
    functions.ztell64_file = &tellArchive;
    functions.zseek64_file = &seekArchive;
    functions.zclose_file = &closeArchive;
    functions.zerror_file = &archiveError;
    functions.opaque = nullptr;
}

}  // namespace Launcher
