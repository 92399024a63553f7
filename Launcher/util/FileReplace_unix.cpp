/*
 * Durable replacement with POSIX calls: both functions refuse a non-regular target, carry over its
 * permission bits, fsync the temporary, close it and rename it over the target, then sync the
 * parent folder so that the new name survives a crash. The first failing step skips the rest and
 * unlinks the temporary.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "util/FileReplace.h"

namespace Launcher {

namespace {

std::error_code systemError(int code) {
    return std::error_code(code, std::generic_category());
}

// Writes everything, going on after interrupted or partial writes.
int writeAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = ::write(descriptor, bytes.data(), bytes.size());
        if (count < 0) {
            // A signal that interrupts the call before any byte is written is retried, not
            // reported.
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        // A partial write returns fewer bytes than asked: e.g. 10 asked and 6 written leaves 4,
        // which the next call sends.
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return 0;
}

// The rename is only durable once the folder holding both names is on the disk too.
void flushFolder(const std::string& folder) {
    // A bare file name has an empty parent path, so its folder is the current one.
    const int descriptor =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        ::fsync(descriptor);
        ::close(descriptor);
    }
}

}  // namespace

std::error_code replaceFileDurably(const std::filesystem::path& path, std::string_view bytes) {
    const std::string target = path.native();
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        return S_ISDIR(existing.st_mode) ? systemError(EISDIR) : systemError(ENOTSUP);
    }
    const std::string temporary = target + kReplaceTemporarySuffix;
    // A leftover of an earlier attempt goes first; a name planted as a link is never
    // followed.
    ::unlink(temporary.c_str());
    const int descriptor =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        return systemError(errno);
    }
    int error = writeAll(descriptor, bytes);
    // The replaced file keeps its permission bits (a private store stays private).
    if (error == 0 && exists && ::fchmod(descriptor, existing.st_mode & 07777) != 0) {
        error = errno;
    }
    if (error == 0 && ::fsync(descriptor) != 0) {
        error = errno;
    }
    // A close error is reported only when no earlier step failed, so the first cause wins.
    if (::close(descriptor) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        return systemError(error);
    }
    flushFolder(path.parent_path().native());
    return {};
}

std::error_code moveIntoPlaceDurably(const std::filesystem::path& temporary,
                                     const std::filesystem::path& path) {
    const std::string target = path.native();
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    int error = 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        error = S_ISDIR(existing.st_mode) ? EISDIR : ENOTSUP;
    }
    const int descriptor =
        error != 0 ? -1 : ::open(temporary.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (error == 0 && descriptor < 0) {
        error = errno;
    }
    if (error == 0 && exists && ::fchmod(descriptor, existing.st_mode & 07777) != 0) {
        error = errno;
    }
    if (error == 0 && ::fsync(descriptor) != 0) {
        error = errno;
    }
    if (descriptor >= 0 && ::close(descriptor) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        return systemError(error);
    }
    flushFolder(path.parent_path().native());
    return {};
}

}  // namespace Launcher
