/*
 * Builds a patch file from two folder trees. Builder::run scans both folders and turns their
 * differences into an ordered list of entries. Worker threads then digest each removed file and
 * compress each added or changed file into a spool file that belongs to that worker, recording
 * where each payload landed. writePatch drops changed files that turned out identical, works out
 * final payload offsets from the spool sizes, and writes header, table and spools into a .part
 * file that replaces the patch file once complete. Spool files are removed whether the build
 * succeeds or throws.
 */
#include "PatchBuild.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "ExaPatchApply.h"
#include "FileDigest.h"
#include "FileIo.h"
#include "FolderScan.h"
#include "PatchError.h"
#include "PatchFormat.h"
#include "PatchPath.h"
#include "PayloadEncoder.h"
#include "TaskRunner.h"

namespace expapply {
namespace fs = std::filesystem;
namespace {

// The builder runs on a build machine; this only keeps several huge files from being
// compressed at once.
constexpr uint64_t kBuildMemoryBudget = uint64_t{2} << 30;
// Buffer size for digesting files and for copying spools into the patch; each describe call and
// each writePatch allocates one.
constexpr size_t kCopyChunk = size_t{1} << 20;

// Appends to the last name instead of replacing its extension, so out.pat becomes out.pat.part,
// not out.part.
fs::path withSuffix(const fs::path& path, const std::string& suffix) {
    fs::path result = path;
    result += suffix;
    return result;
}

// Where each payload went: workers append to spool files of their own, which are copied after
// the table once every size is known.
struct PayloadPlace {
    // Index of the worker, and so of the spool file, that encoded the payload.
    unsigned spool = 0;
    // Byte position of the payload inside that spool; writePatch adds the spool's start within the
    // patch.
    uint64_t offset = 0;
};

// entries_, keep_ and places_ are parallel vectors that add keeps the same length; encoders_,
// spools_ and spoolSizes_ have one slot per worker, filled only when that worker first needs one.
class Builder {
public:
    Builder(const fs::path& oldFolder, const fs::path& newFolder, const fs::path& patchFile,
            const BuildOptions& options)
        : oldFolder_(oldFolder), newFolder_(newFolder), patchFile_(patchFile), options_(options) {}

    // No spool exists until compress, so only compress and writePatch sit inside the try; an
    // exception from them first removes the spools and is rethrown unchanged.
    BuildSummary run() {
        FolderListing oldListing = scanFolder(oldFolder_);
        FolderListing newListing = scanFolder(newFolder_);
        listEntries(oldListing, newListing);
        try {
            compress();
            writePatch();
        } catch (...) {
            removeScratch();
            throw;
        }
        removeScratch();
        return summary_;
    }

private:
    // Appends entries in a fixed order: new folders, then every file of the new version, then
    // vanished files, then vanished folders. Vanished folders are walked in reverse listing order,
    // so if the listing puts a folder before what it holds, the folder's removal comes after those
    // inside it.
    void listEntries(const FolderListing& oldListing, const FolderListing& newListing) {
        for (const auto& [path, mode] : newListing.folders) {
            if (!oldListing.folders.contains(path)) {
                add({.kind = EntryKind::makeFolder, .path = path, .mode = mode});
            }
        }
        for (const auto& [path, file] : newListing.files) {
            // A path present in both versions becomes changeFile even when its content is the
            // same; describe later decides whether to drop it.
            EntryKind kind =
                oldListing.files.contains(path) ? EntryKind::changeFile : EntryKind::addFile;
            add({.kind = kind, .path = path, .mode = file.mode, .newSize = file.size});
        }
        for (const auto& [path, file] : oldListing.files) {
            if (!newListing.files.contains(path)) {
                add({.kind = EntryKind::removeFile, .path = path, .oldSize = file.size});
            }
        }
        for (auto folder = oldListing.folders.rbegin(); folder != oldListing.folders.rend();
             ++folder) {
            if (!newListing.folders.contains(folder->first)) {
                add({.kind = EntryKind::removeFolder, .path = folder->first});
            }
        }
        // The loop above saw only the new listing's record, so a second pass fills in oldSize for
        // changed files.
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (entries_[i].kind == EntryKind::changeFile) {
                entries_[i].oldSize = oldListing.files.at(entries_[i].path).size;
            }
        }
    }

    // Each entry starts with a keep flag of 1 and an empty place, keeping the three vectors
    // index-aligned for the workers.
    void add(PatchEntry entry) {
        entries_.push_back(std::move(entry));
        keep_.push_back(1);
        places_.emplace_back();
    }

    // Removed files get a task that digests them, and added or changed files get one that
    // compresses them; folder entries need no work. A task's memory cost is its old plus new size,
    // which TaskRunner weighs against kBuildMemoryBudget.
    void compress() {
        unsigned threads = options_.threads == 0 ? defaultWorkerCount() : options_.threads;
        encoders_.resize(threads);
        spools_.resize(threads);
        spoolSizes_.assign(threads, 0);
        std::vector<Task> tasks;
        for (size_t i = 0; i < entries_.size(); ++i) {
            const PatchEntry& entry = entries_[i];
            if (entry.kind == EntryKind::removeFile || hasPayload(entry.kind)) {
                tasks.push_back({entry.oldSize + entry.newSize,
                                 [this, i](unsigned worker, const std::atomic<bool>& stop) {
                                     describe(i, worker, stop);
                                 }});
            }
        }
        // Large files first, so the last one to finish is a small one.
        std::stable_sort(tasks.begin(), tasks.end(),
                         [](const Task& a, const Task& b) { return a.memoryCost > b.memoryCost; });
        TaskRunner runner(threads, kBuildMemoryBudget);
        runner.run(tasks, [] { return true; });
        // Spools are flushed and closed before writePatch reopens them for reading; a null slot is
        // a worker that never wrote a payload.
        for (auto& spool : spools_) {
            if (spool) {
                spool->flushToDisk();
                spool->close();
            }
        }
    }

    // Writes only entry `index`, its keep flag and place, and the encoder, spool and size slots of
    // `worker`.
    void describe(size_t index, unsigned worker, const std::atomic<bool>& stop) {
        PatchEntry& entry = entries_[index];
        fs::path oldFile = nativePath(oldFolder_, entry.path);
        fs::path newFile = nativePath(newFolder_, entry.path);
        try {
            std::vector<uint8_t> buffer(kCopyChunk);
            if (entry.kind == EntryKind::removeFile) {
                entry.oldDigest = digestOfFile(oldFile, buffer, nullptr, stop);
                return;
            }
            std::optional<MappedFile> old;
            // A changed path whose new file has the old size, mode and digest is marked unchanged
            // (keep_ 0) and never encoded. The new file is digested only after the cheaper size
            // and mode checks pass.
            if (entry.kind == EntryKind::changeFile) {
                old = MappedFile::open(oldFile);
                entry.oldDigest = sha256Of(old->data(), old->size());
                auto oldMode = static_cast<uint32_t>(fs::status(oldFile).permissions()) & kModeMask;
                if (old->size() == entry.newSize && oldMode == entry.mode &&
                    digestOfFile(newFile, buffer, nullptr, stop) == entry.oldDigest) {
                    keep_[index] = 0;
                    return;
                }
            }
            std::optional<std::span<const uint8_t>> prefix;
            // The old file becomes the prefix only when both versions fit maxDeltaFileSize. With
            // the default 256 MiB, a 300 MiB new file against a 100 MiB old one is stored whole.
            // An added file has no mapping and is always whole.
            if (old &&
                std::max<uint64_t>(old->size(), entry.newSize) <= options_.maxDeltaFileSize) {
                prefix = std::span<const uint8_t>(old->data(), old->size());
                entry.encoding = PayloadEncoding::deltaFromOld;
            }
            OutputFile& spool = spoolOf(worker);
            EncodedPayload payload = encoderOf(worker).encode(newFile, prefix, spool, stop);
            // Size and digest come from what the encoder actually read, so the table describes the
            // bytes inside the payload even if the file changed after scanning.
            entry.newSize = payload.sourceSize;
            entry.newDigest = payload.sourceDigest;
            entry.payloadSize = payload.payloadSize;
            // The payload starts where this worker's spool ended before the encode; after payloads
            // of 400 and 250 bytes, the next one goes at offset 650.
            places_[index] = PayloadPlace{worker, spoolSizes_[worker]};
            spoolSizes_[worker] += payload.payloadSize;
        } catch (const IoError& error) {
            // A full disk keeps its own code; any other fault becomes a read failure.
            throw PatchError(
                error.fault() == IoFault::diskFull ? EXAPATCH_DISK_FULL : EXAPATCH_READ_FAILED,
                error.what());
        }
    }

    OutputFile& spoolOf(unsigned worker) {
        if (!spools_[worker]) {
            // The name is the patch path plus .spool and the worker index, e.g. out.pat.spool2; a
            // leftover file of that name is removed first.
            fs::path path = withSuffix(patchFile_, ".spool" + std::to_string(worker));
            std::error_code ignored;
            fs::remove(path, ignored);
            spools_[worker] = std::make_unique<OutputFile>(OutputFile::createNew(path));
        }
        return *spools_[worker];
    }

    PayloadEncoder& encoderOf(unsigned worker) {
        if (!encoders_[worker]) {
            encoders_[worker] = std::make_unique<PayloadEncoder>(options_.level);
        }
        return *encoders_[worker];
    }

    // Only kept entries enter the table, in listing order; keptIndex maps each one back to its
    // slot in places_.
    void writePatch() {
        std::vector<PatchEntry> kept;
        std::vector<size_t> keptIndex;
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (keep_[i]) {
                kept.push_back(entries_[i]);
                keptIndex.push_back(i);
            }
        }
        // Offsets have a fixed width, so the table's size is known before they are.
        uint64_t payloadStart = kHeaderSize + encodeTable(kept).size();
        std::vector<uint64_t> spoolStart(spoolSizes_.size());
        uint64_t total = payloadStart;
        // Spools follow the table one after another in worker order, and empty slots add zero.
        // With a 64-byte header, a 500-byte table and spool sizes 1000, 0 and 300, the starts are
        // 564, 1564 and 1564 and the total is 1864; a payload at offset 100 of spool 2 lands at
        // 1664.
        for (size_t s = 0; s < spoolSizes_.size(); ++s) {
            spoolStart[s] = total;
            total += spoolSizes_[s];
        }
        for (size_t k = 0; k < kept.size(); ++k) {
            if (hasPayload(kept[k].kind)) {
                const PayloadPlace& place = places_[keptIndex[k]];
                kept[k].payloadOffset = spoolStart[place.spool] + place.offset;
            }
        }
        // Encoded again, now with the real offsets; the size matches the first encoding because
        // offsets are fixed-width.
        std::vector<uint8_t> table = encodeTable(kept);
        auto header = encodeHeader(static_cast<uint32_t>(kept.size()), table, total);

        // The patch is assembled under a .part name and moved onto patchFile only after a flush.
        // An IoError removes the partial file, so patchFile is only ever replaced by a finished
        // patch.
        fs::path partial = withSuffix(patchFile_, ".part");
        std::error_code ignored;
        fs::remove(partial, ignored);
        try {
            OutputFile out = OutputFile::createNew(partial);
            out.write(header.data(), header.size());
            out.write(table.data(), table.size());
            std::vector<uint8_t> buffer(kCopyChunk);
            // Copying in spool index order matches the spoolStart layout computed above.
            for (size_t s = 0; s < spools_.size(); ++s) {
                if (spools_[s]) {
                    copyInto(out, spools_[s]->path(), buffer);
                }
            }
            out.flushToDisk();
            out.close();
            replaceFile(partial, patchFile_);
        } catch (const IoError& error) {
            fs::remove(partial, ignored);
            throw PatchError(
                error.fault() == IoFault::diskFull ? EXAPATCH_DISK_FULL : EXAPATCH_WRITE_FAILED,
                error.what());
        }
        // Counts are taken after the patch is in place and only for kept entries; unchanged files
        // are counted from the zero flags in keep_.
        for (const PatchEntry& entry : kept) {
            count(entry);
        }
        summary_.filesUnchanged = static_cast<size_t>(std::count(keep_.begin(), keep_.end(), 0));
        summary_.patchSize = total;
    }

    static void copyInto(OutputFile& out, const fs::path& from, std::vector<uint8_t>& buffer) {
        InputFile in = InputFile::open(from);
        // Reads up to the size found at open. A read returning nothing before that point means the
        // spool was truncated, and it is reported rather than looping forever.
        for (uint64_t offset = 0; offset < in.size();) {
            size_t got = in.readAt(offset, buffer.data(), buffer.size());
            if (got == 0) {
                throw IoError(IoFault::other, "spool file shrank: " + pathText(from));
            }
            out.write(buffer.data(), got);
            offset += got;
        }
    }

    void count(const PatchEntry& entry) {
        switch (entry.kind) {
            case EntryKind::addFile:
                ++summary_.filesAdded;
                break;
            case EntryKind::changeFile:
                ++summary_.filesChanged;
                break;
            case EntryKind::removeFile:
                ++summary_.filesRemoved;
                break;
            case EntryKind::makeFolder:
                ++summary_.foldersMade;
                break;
            case EntryKind::removeFolder:
                ++summary_.foldersRemoved;
                break;
        }
    }

    // Each spool is released before its file is removed. Errors are ignored, since this also runs
    // inside run's catch before the rethrow.
    void removeScratch() noexcept {
        std::error_code ignored;
        for (auto& spool : spools_) {
            if (spool) {
                fs::path path = spool->path();
                spool.reset();
                fs::remove(path, ignored);
            }
        }
    }

    fs::path oldFolder_;
    fs::path newFolder_;
    fs::path patchFile_;
    // Held by reference, so the Builder must not outlive the options; buildPatch keeps this by
    // running a temporary.
    const BuildOptions& options_;
    std::vector<PatchEntry> entries_;
    std::vector<uint8_t> keep_;  // one byte each: workers write their own entry's flag
    std::vector<PayloadPlace> places_;
    std::vector<std::unique_ptr<PayloadEncoder>> encoders_;
    std::vector<std::unique_ptr<OutputFile>> spools_;
    std::vector<uint64_t> spoolSizes_;
    BuildSummary summary_;
};

}  // namespace

BuildSummary buildPatch(const fs::path& oldFolder, const fs::path& newFolder,
                        const fs::path& patchFile, const BuildOptions& options) {
    return Builder(oldFolder, newFolder, patchFile, options).run();
}

}  // namespace expapply
