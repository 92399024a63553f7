/*
 * Hashes a file with SHA-256 by reading consecutive chunks into the caller's buffer until a read
 * returns nothing. It checks `stop` before every read and reports each chunk's byte count to
 * onRead.
 */
#include "FileDigest.h"

#include "FileIo.h"
#include "TaskRunner.h"

namespace expapply {

Digest digestOfFile(const std::filesystem::path& path, std::vector<uint8_t>& buffer,
                    const std::function<void(uint64_t)>& onRead, const std::atomic<bool>& stop) {
    InputFile file = InputFile::open(path);
    Sha256 hash;
    uint64_t offset = 0;
    while (true) {
        checkStop(stop);
        size_t got = file.readAt(offset, buffer.data(), buffer.size());
        if (got == 0) {
            break;
        }
        hash.update(buffer.data(), got);
        offset += got;
        if (onRead) {
            onRead(got);
        }
    }
    return hash.finish();
}

}  // namespace expapply
