/*
 * POSIX forms of the positional read and the exclusive create. `pread` reads at an offset without
 * moving the stream's position, and it is retried when a signal interrupts it. `O_EXCL` makes the
 * create fail when the path exists.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "patch/ArchiveFile.h"
#include "util/Text.h"

namespace Launcher {

std::int64_t readFileAt(std::FILE* file, std::uint64_t offset, void* buffer, std::size_t count) {
    for (;;) {
        const ssize_t got = ::pread(::fileno(file), buffer, count, static_cast<off_t>(offset));
        // Only EINTR is retried; any other failure returns -1 with errno set.
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

std::FILE* openNewFile(const std::wstring& path) {
    const int fd = ::open(WideToUtf8(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "wb");
    // Closing the descriptor when `fdopen` fails keeps a failed call from holding an open file.
    if (file == nullptr) {
        ::close(fd);
    }
    return file;
}

}  // namespace Launcher
