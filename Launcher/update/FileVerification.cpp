/*
 * Checks the listed files of an installation against their sizes and SHA-256 digests. The files
 * are checked largest first, shared among worker threads through one atomic index. Each worker has
 * its own block buffer and digest, and each result is written to the file's own slot in list
 * order. Once all threads are joined, the damaged and missing paths are gathered in list order.
 */
#include "update/FileVerification.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <numeric>
#include <thread>

#include "fs/FileSystem.h"
#include "fs/PathText.h"
#include "update/Checksum.h"
#include "util/Platform.h"
#include "util/Text.h"

namespace Launcher {

namespace {

// Big enough that reading costs a system call per megabyte, small enough to stay in cache.
constexpr std::size_t kBlockBytes = 1024 * 1024;
// More threads than this only queue on the disk.
constexpr unsigned kMaxThreads = 32;

enum class FileState : unsigned char { intact, damaged, missing };

// Takes the caller's buffer and digest so that one worker reuses them for every file it checks.
FileState checkFile(const std::wstring& path, const ReleaseFile& file, std::vector<char>& block,
                    StreamDigest& digest) {
    if (!isExistingFile(path)) {
        return FileState::missing;
    }
    const _Util::FilePtr in(path, "rb");
    // A file whose length differs from the listed size is called damaged without reading any of
    // its bytes.
    if (!in || in.length() != file.size) {
        return FileState::damaged;
    }
    // The digest carries over from the worker's previous file, so it is reset first.
    digest.reset();
    for (;;) {
        const std::size_t got = std::fread(block.data(), 1, block.size(), in.get());
        digest.update(block.data(), got);
        // A short read ends the loop, whether at end of file or on an error; `ferror` tells the
        // two apart below. For a file of exactly two blocks, the third read returns 0 bytes, adds
        // nothing to the digest and ends the loop.
        if (got < block.size()) {
            break;
        }
    }
    // A file that grew or shrank while it was read is not the listed one either.
    const bool whole = !std::ferror(in.get()) && digest.size() == file.size;
    return whole && digest.finishHex() == file.sha256 ? FileState::intact : FileState::damaged;
}

}  // namespace

// List paths use '/', which is swapped for the platform separator before joining with `folder`.
std::wstring installedPathOf(const std::wstring& folder, const ReleaseFile& file) {
    std::wstring relative = Utf8ToWide(file.path);
    std::replace(relative.begin(), relative.end(), L'/', Platform::kPathSeparator);
    return joinPath(folder, relative);
}

FileVerification verifyFiles(const std::wstring& folder, const std::vector<ReleaseFile>& files,
                             unsigned threads) {
    std::vector<std::size_t> order(files.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // The sort is stable, so files of equal size keep their list order.
    std::stable_sort(order.begin(), order.end(), [&files](std::size_t a, std::size_t b) {
        return files[a].size > files[b].size;
    });
    if (threads == 0) {
        threads = std::max(1u, std::thread::hardware_concurrency());
    }
    // The thread count is capped at 32 and at the number of files, but is at least 1. For example,
    // 8 processors and 3 files give 3 threads, and an empty list still gives one thread: the
    // calling one.
    threads = static_cast<unsigned>(
        std::min<std::size_t>({threads, kMaxThreads, std::max<std::size_t>(files.size(), 1)}));

    // Each worker takes the next file of `order` and writes only that file's state.
    std::vector<FileState> states(files.size(), FileState::intact);
    // `next++` returns the old value, so each index of `order` goes to exactly one thread.
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        std::vector<char> block(kBlockBytes);
        StreamDigest digest(DigestAlgorithm::Sha256);
        for (std::size_t at = next++; at < order.size(); at = next++) {
            const ReleaseFile& file = files[order[at]];
            states[order[at]] = checkFile(installedPathOf(folder, file), file, block, digest);
        }
    };
    std::vector<std::thread> workers;
    // Counting starts at 1 because the calling thread runs `work` itself as the last worker.
    for (unsigned i = 1; i < threads; ++i) {
        workers.emplace_back(work);
    }
    work();
    for (std::thread& worker : workers) {
        worker.join();
    }

    // `states` is read only after every join, so no lock guards it.
    FileVerification result;
    result.checked = files.size();
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (states[i] == FileState::damaged) {
            result.damaged.push_back(files[i].path);
        } else if (states[i] == FileState::missing) {
            result.missing.push_back(files[i].path);
        }
    }
    return result;
}

}  // namespace Launcher
