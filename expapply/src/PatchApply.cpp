/*
 * Applies a patch to a target folder in fixed phases: read the entry table, check the root, survey
 * each entry against the disk to pick a Plan, confirm existing files by digest in parallel, check
 * free space, decode new files into temporary files in parallel, then commit by removing, creating
 * folders and moving temporaries into place. Nothing in the target changes before staging; a
 * staging failure removes temporaries and the folders it created, and a commit failure removes the
 * temporaries that were not moved. Progress counts bytes digested plus bytes decoded against a
 * total fixed in survey. applyPatch turns every exception into an ApplyResult code.
 */
#include "PatchApply.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "ExaPatchApply.h"
#include "FileDigest.h"
#include "FileIo.h"
#include "PatchError.h"
#include "PatchFormat.h"
#include "PatchPath.h"
#include "PatchSource.h"
#include "PayloadDecoder.h"
#include "TaskRunner.h"
#include "util/SaturatingMath.h"

namespace expapply {
namespace fs = std::filesystem;
namespace {

// Decoder context and buffers of one file being rebuilt, beyond its old file and window.
constexpr uint64_t kDecoderOverhead = uint64_t{4} << 20;
// Window a whole-file payload is charged at most: the builder compresses whole files with the
// level's own window, which stays below this for every level.
constexpr uint64_t kWholeWindowCharge = uint64_t{128} << 20;
// Free space is counted in whole 4096-byte blocks; see roundUpToAllocation.
constexpr uint64_t kAllocationUnit = 4096;
// Folder at the top of the target for new files whose own folder cannot exist before the
// commit (a file of the old version still holds its place). No entry can have this name.
constexpr std::string_view kStagingFolderName = kTempSuffix;

// survey sets each entry's plan, verify settles every Plan::verify into another plan, and
// prepareFolders, stage and commit act on the result.
enum class Plan : uint8_t {
    nothing,          // already as the new version wants it
    verify,           // an existing file whose digest decides what to do
    stage,            // write the new file beside its place, move it in at the commit
    fixMode,          // content already new, permission bits not
    remove,           // remove the old file at the commit
    makeFolder,       // create before staging
    makeFolderLater,  // create at the commit: a file this patch removes holds the place
    removeFolder,     // remove at the commit, if nothing foreign is left in it
};

// Looks at the link itself, never its target; a missing path returns a not_found status instead of
// throwing.
fs::file_status linkStatus(const fs::path& path) {
    std::error_code error;
    fs::file_status status = fs::symlink_status(path, error);
    if (error && status.type() != fs::file_type::not_found) {
        throw PatchError(EXAPATCH_READ_FAILED,
                         "cannot inspect " + pathText(path) + ": " + error.message());
    }
    return status;
}

uint64_t fileSizeOf(const fs::path& path) {
    std::error_code error;
    uint64_t size = fs::file_size(path, error);
    if (error) {
        throw PatchError(EXAPATCH_READ_FAILED,
                         "cannot inspect " + pathText(path) + ": " + error.message());
    }
    return size;
}

// Without permission bits every mode counts as matching; otherwise a failed status counts as a
// mismatch.
bool modeMatches(const fs::path& path, uint32_t mode) {
    if (!keepsPermissionBits()) {
        return true;
    }
    std::error_code error;
    auto permissions = fs::status(path, error).permissions();
    return !error && (static_cast<uint32_t>(permissions) & kModeMask) == mode;
}

// The given bits replace all existing bits of the path.
void setMode(const fs::path& path, uint32_t mode) {
    if (!keepsPermissionBits()) {
        return;
    }
    std::error_code error;
    fs::permissions(path, static_cast<fs::perms>(mode), fs::perm_options::replace, error);
    if (error) {
        throw PatchError(EXAPATCH_SET_ATTRIB_FAILED,
                         "cannot set permissions of " + pathText(path) + ": " + error.message());
    }
}

// Maps read-side IoFaults to patch codes; any fault not listed, such as diskFull, becomes
// EXAPATCH_READ_FAILED.
uint32_t readFaultCode(IoFault fault) {
    switch (fault) {
        case IoFault::notFound:
            return EXAPATCH_FILE_NOT_FOUND;
        case IoFault::accessDenied:
            return EXAPATCH_OPEN_FAILED;
        case IoFault::outOfMemory:
            return EXAPATCH_OUT_OF_MEMORY;
        default:
            return EXAPATCH_READ_FAILED;
    }
}

uint32_t writeFaultCode(IoFault fault) {
    return fault == IoFault::diskFull ? EXAPATCH_DISK_FULL : EXAPATCH_WRITE_FAILED;
}

// Rounds up to whole blocks: 1 gives 4096 and 5000 gives 8192; a size within one block of the top
// gives UINT64_MAX instead of wrapping.
uint64_t roundUpToAllocation(uint64_t size) {
    return size > UINT64_MAX - kAllocationUnit
               ? UINT64_MAX
               : (size + kAllocationUnit - 1) / kAllocationUnit * kAllocationUnit;
}

// One object applies one patch in one run; it keeps references to the patch and options, which
// must outlive it.
class Application {
public:
    Application(const PatchSource& patch, const fs::path& root, const ApplyOptions& options)
        : patch_(patch), root_(root), options_(options) {}

    // The order is required: verify needs survey's plans and index, checkSpace needs the settled
    // stage plans, and commit needs the temporaries from stage.
    void run() {
        entries_ = readPatchTable(patch_);
        checkRoot();
        survey();
        verify();
        checkSpace();
        stage();
        commit();
        reportProgress(EXAPATCH_PROGRESS_UNITS);
    }

private:
    void checkRoot() {
        // fs::status follows links, so a link to a folder is accepted as the root.
        fs::file_status status = fs::status(root_);
        if (status.type() == fs::file_type::not_found) {
            throw PatchError(EXAPATCH_FILE_NOT_FOUND, "no target folder " + pathText(root_));
        }
        if (status.type() != fs::file_type::directory) {
            throw PatchError(EXAPATCH_INVALID_PARAMETER, "not a folder: " + pathText(root_));
        }
    }

    fs::path targetOf(size_t index) const { return nativePath(root_, entries_[index].path); }

    // The key is path, NUL, kind byte, so one path can carry several kinds at once, such as
    // removeFile together with makeFolder.
    static std::string lookupKey(std::string_view path, EntryKind kind) {
        return std::string(path) + '\0' + static_cast<char>(kind);
    }

    // Valid only after survey has filled byPathAndKind_; returns null when the patch has no such
    // entry.
    const PatchEntry* entryAt(std::string_view path, EntryKind kind) const {
        auto found = byPathAndKind_.find(lookupKey(path, kind));
        return found == byPathAndKind_.end() ? nullptr : &entries_[found->second];
    }

    [[noreturn]] static void unexpected(const std::string& path, const std::string& why) {
        throw PatchError(EXAPATCH_INVALID_FILE_FOUND, path + ": " + why);
    }

    // Every folder above `path` must be a real folder (never a link that could lead out of the
    // target), missing, or a file this patch removes. Returns true in the last case: then the
    // entry can only be put in place at the commit.
    bool checkAncestors(std::string_view path) {
        // Visits each prefix that ends before a slash: "a/b/c" checks "a", then "a/b".
        bool blocked = false;
        for (size_t slash = path.find('/'); slash != std::string_view::npos;
             slash = path.find('/', slash + 1)) {
            std::string folder(path.substr(0, slash));
            auto known = ancestors_.find(folder);
            // ancestors_ caches each folder's result, so a folder shared by many entries is
            // inspected once.
            if (known == ancestors_.end()) {
                fs::file_status status = linkStatus(nativePath(root_, folder));
                bool removedFile = false;
                if (status.type() == fs::file_type::regular &&
                    entryAt(folder, EntryKind::removeFile) != nullptr) {
                    removedFile = true;
                } else if (status.type() == fs::file_type::regular &&
                           entryAt(folder, EntryKind::addFile) != nullptr &&
                           entryAt(folder, EntryKind::removeFolder) != nullptr) {
                    // The folder was already replaced by its new file: nothing below is left.
                } else if (status.type() != fs::file_type::directory &&
                           status.type() != fs::file_type::not_found) {
                    unexpected(folder, "expected a folder");
                }
                known = ancestors_.emplace(folder, removedFile).first;
            }
            // One blocked ancestor blocks the whole path, even when folders below it are fine.
            blocked = blocked || known->second;
        }
        return blocked;
    }

    // Decides from names, types and sizes what each entry needs; digests come next.
    void survey() {
        // The index is built before any check, because the checks look up other entries by path
        // and kind.
        for (size_t i = 0; i < entries_.size(); ++i) {
            byPathAndKind_.emplace(lookupKey(entries_[i].path, entries_[i].kind), i);
        }
        plans_.assign(entries_.size(), Plan::nothing);
        blocked_.assign(entries_.size(), false);
        for (size_t i = 0; i < entries_.size(); ++i) {
            const PatchEntry& entry = entries_[i];
            blocked_[i] = checkAncestors(entry.path);
            fs::path target = targetOf(i);
            fs::file_type type = linkStatus(target).type();
            bool missing = type == fs::file_type::not_found;
            bool file = type == fs::file_type::regular;
            bool folder = type == fs::file_type::directory;
            Plan& plan = plans_[i];
            switch (entry.kind) {
                case EntryKind::changeFile: {
                    if (missing) {
                        throw PatchError(EXAPATCH_FILE_NOT_FOUND, "missing old file " + entry.path);
                    }
                    if (!file) {
                        unexpected(entry.path, "expected a file");
                    }
                    uint64_t size = fileSizeOf(target);
                    // A file already at the new size is let through to verify, where its digest
                    // may show it is new already.
                    if (size != entry.oldSize && size != entry.newSize) {
                        unexpected(entry.path, "old file differs from the expected one");
                    }
                    plan = Plan::verify;
                    break;
                }
                case EntryKind::removeFile:
                    // Missing or already a folder the patch makes: the plan stays nothing.
                    if (missing ||
                        (folder && entryAt(entry.path, EntryKind::makeFolder) != nullptr)) {
                        break;  // gone already, or already replaced by its new folder
                    }
                    if (!file) {
                        unexpected(entry.path, "expected a file");
                    }
                    if (fileSizeOf(target) != entry.oldSize) {
                        unexpected(entry.path, "old file differs from the expected one");
                    }
                    plan = Plan::verify;
                    break;
                case EntryKind::addFile:
                    if (missing ||
                        (folder && entryAt(entry.path, EntryKind::removeFolder) != nullptr)) {
                        plan = Plan::stage;
                    } else if (file) {
                        // An existing file of another size is replaced by staging without reading
                        // it.
                        plan = fileSizeOf(target) == entry.newSize ? Plan::verify : Plan::stage;
                    } else {
                        unexpected(entry.path, "expected a file or nothing");
                    }
                    break;
                case EntryKind::makeFolder:
                    if (missing) {
                        // A missing folder under a blocked ancestor can only be made at the
                        // commit, once the file in its way is removed.
                        plan = blocked_[i] ? Plan::makeFolderLater : Plan::makeFolder;
                    } else if (file && entryAt(entry.path, EntryKind::removeFile) != nullptr) {
                        plan = Plan::makeFolderLater;
                    } else if (!folder) {
                        unexpected(entry.path, "expected a folder");
                    }
                    break;
                case EntryKind::removeFolder:
                    if (folder) {
                        plan = Plan::removeFolder;
                    } else if (!missing &&
                               !(file && entryAt(entry.path, EntryKind::addFile) != nullptr)) {
                        unexpected(entry.path, "expected a folder");
                    }
                    break;
            }
            // The work total counts bytes to digest plus bytes to decode; verify and staging add
            // to workDone_ against it.
            if (plan == Plan::verify) {
                addWork(fileSizeOf(target));
            }
            if (hasPayload(entry.kind)) {
                addWork(entry.newSize);
            }
        }
    }

    // Reads every existing file the patch names and settles its plan from its digest, before
    // anything in the folder changes.
    void verify() {
        // Digests are indexed by entry; buffers are per worker, so tasks run on one worker reuse a
        // single buffer.
        std::vector<Digest> digests(entries_.size());
        std::vector<std::vector<uint8_t>> buffers(workerCount());
        std::vector<Task> tasks;
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (plans_[i] != Plan::verify) {
                continue;
            }
            tasks.push_back(
                {options_.readBufferSize,
                 [this, i, &digests, &buffers](unsigned worker, const std::atomic<bool>& stop) {
                     std::vector<uint8_t>& buffer = buffers[worker];
                     buffer.resize(options_.readBufferSize);
                     try {
                         digests[i] = digestOfFile(
                             targetOf(i), buffer, [this](uint64_t bytes) { workDone_ += bytes; },
                             stop);
                     } catch (const IoError& error) {
                         throw PatchError(readFaultCode(error.fault()), error.what());
                     }
                 }});
        }
        // A stop here leaves the target untouched.
        if (runTasks(tasks) == TaskRunner::Outcome::stopped) {
            throw PatchError(EXAPATCH_USER_CANCEL, "stopped by the caller");
        }
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (plans_[i] != Plan::verify) {
                continue;
            }
            const PatchEntry& entry = entries_[i];
            // New is checked before old, so a file that matches both digests counts as done.
            bool isNew = hasPayload(entry.kind) && digests[i] == entry.newDigest;
            bool isOld = entry.kind != EntryKind::addFile && digests[i] == entry.oldDigest;
            if (isNew) {
                // Content is new; only the bits may still need setting at the commit.
                plans_[i] = modeMatches(targetOf(i), entry.mode) ? Plan::nothing : Plan::fixMode;
            } else if (isOld) {
                // An old changeFile is rebuilt; an old removeFile is removed at the commit.
                plans_[i] = entry.kind == EntryKind::removeFile ? Plan::remove : Plan::stage;
            } else if (entry.kind == EntryKind::addFile) {
                plans_[i] = Plan::stage;
            } else {
                unexpected(entry.path, "old file differs from the expected one");
            }
            // Payloads that will not be decoded count as done, so progress still reaches the total
            // that survey counted.
            if (plans_[i] != Plan::stage && hasPayload(entry.kind)) {
                workDone_ += entry.newSize;
            }
        }
    }

    // New files live beside the old ones until the commit, so all of them must fit at once.
    void checkSpace() {
        uint64_t needed = 0;
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (plans_[i] == Plan::stage) {
                // Example: staged files of 1 and 5000 bytes need 4096 + 8192 = 12288 bytes.
                needed = saturatingAdd(needed, roundUpToAllocation(entries_[i].newSize));
            }
        }
        std::error_code error;
        fs::space_info space = fs::space(root_, error);
        // When the free space cannot be queried, no check is made.
        if (!error && needed > space.available) {
            throw PatchError(EXAPATCH_INSUFFICIENT_DISK_SPACE,
                             "the new files need " + std::to_string(needed) + " bytes, " +
                                 std::to_string(space.available) + " are free");
        }
    }

    void stage() {
        // Any failure, cancellation included, removes temporaries and created folders; the old
        // files are intact because nothing has been moved in yet.
        try {
            prepareFolders();
            std::vector<Task> tasks;
            for (size_t i = 0; i < entries_.size(); ++i) {
                if (plans_[i] == Plan::stage) {
                    tasks.push_back({stagingCost(entries_[i]),
                                     [this, i](unsigned worker, const std::atomic<bool>& stop) {
                                         stageFile(i, worker, stop);
                                     }});
                }
            }
            if (runTasks(tasks) == TaskRunner::Outcome::stopped) {
                throw PatchError(EXAPATCH_USER_CANCEL, "stopped by the caller");
            }
        } catch (...) {
            rollback();
            throw;
        }
    }

    // A delta maps its old file while writing the new one: old 10 MiB and new 12 MiB charge 26
    // MiB. A whole payload of 500 MiB charges 128 + 4 = 132 MiB.
    static uint64_t stagingCost(const PatchEntry& entry) {
        if (entry.encoding == PayloadEncoding::deltaFromOld) {
            return entry.oldSize + entry.newSize + kDecoderOverhead;
        }
        return std::min(entry.newSize, kWholeWindowCharge) + kDecoderOverhead;
    }

    // Creates the folders staged files go into and decides each staged file's temporary name.
    void prepareFolders() {
        // Only makeFolder folders are made now; makeFolderLater waits for the commit.
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (plans_[i] == Plan::makeFolder) {
                createFolders(entries_[i].path);
            }
        }
        temps_.assign(entries_.size(), fs::path());
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (plans_[i] != Plan::stage) {
                continue;
            }
            const std::string& path = entries_[i].path;
            // A blocked path's parent cannot exist yet, so its temporary sits in the staging
            // folder named by entry index: entry 7 becomes <root>/<staging>/7.
            if (blocked_[i]) {
                fs::path staging = root_ / fs::path(std::u8string(kStagingFolderName.begin(),
                                                                  kStagingFolderName.end()));
                createFolder(staging, nullptr);
                temps_[i] = staging / std::to_string(i);
            } else {
                createFolders(parentOf(path));
                // Otherwise the temporary sits beside its target, named the target's path plus
                // kTempSuffix.
                temps_[i] = nativePath(root_, path + std::string(kTempSuffix));
            }
        }
    }

    // Creates `path` and the folders above it that are missing; folders the patch names get
    // its permission bits.
    void createFolders(std::string_view path) {
        // Creates every prefix ending at a slash and then the whole path: "a/b" creates "a", then
        // "a/b"; an empty path creates nothing.
        for (size_t end = 0; end != std::string_view::npos && !path.empty();) {
            end = path.find('/', end + 1);
            std::string_view folder = path.substr(0, end);
            createFolder(nativePath(root_, folder), entryAt(folder, EntryKind::makeFolder));
        }
    }

    void createFolder(const fs::path& folder, const PatchEntry* entry) {
        std::error_code error;
        // An existing folder returns false without an error: it is neither recorded for rollback
        // nor given new bits.
        if (!fs::create_directory(folder, error)) {
            if (error) {
                throw PatchError(EXAPATCH_UNABLE_TO_CREATE_DIRECTORY,
                                 "cannot create " + pathText(folder) + ": " + error.message());
            }
            return;
        }
        createdFolders_.push_back(folder);
        if (entry != nullptr) {
            setMode(folder, entry->mode);
        }
    }

    void stageFile(size_t index, unsigned worker, const std::atomic<bool>& stop) {
        const PatchEntry& entry = entries_[index];
        const fs::path& temp = temps_[index];
        std::error_code ignored;
        fs::remove(temp, ignored);  // left by an application that was interrupted
        // createNew refuses an existing name, which is why any stale temporary is removed just
        // before.
        OutputFile out = [&] {
            try {
                return OutputFile::createNew(temp);
            } catch (const IoError& error) {
                throw PatchError(error.fault() == IoFault::diskFull ? EXAPATCH_DISK_FULL
                                                                    : EXAPATCH_CANT_BUILD_TEMPFILE,
                                 error.what());
            }
        }();
        std::optional<MappedFile> old;
        // Only delta payloads read the old file; its map lives until decoding ends.
        if (entry.encoding == PayloadEncoding::deltaFromOld) {
            try {
                old = MappedFile::open(targetOf(index));
            } catch (const IoError& error) {
                throw PatchError(readFaultCode(error.fault()), error.what());
            }
        }
        std::span<const uint8_t> oldContent;
        if (old) {
            oldContent = std::span<const uint8_t>(old->data(), old->size());
        }
        Digest digest{};
        try {
            digest = decoderFor(worker).decode(
                patch_, entry, oldContent, out, [this](uint64_t bytes) { workDone_ += bytes; },
                stop);
            // Flushed before close, so the content is on disk before the commit moves it into
            // place.
            out.flushToDisk();
            out.close();
        } catch (const IoError& error) {
            throw PatchError(writeFaultCode(error.fault()), error.what());
        }
        // A mismatch leaves the temporary for rollback to remove.
        if (digest != entry.newDigest) {
            throw PatchError(EXAPATCH_POST_PATCH_VERIFY_FAILED,
                             "rebuilt " + entry.path + " has digest " + toHex(digest) +
                                 " instead of " + toHex(entry.newDigest));
        }
        // Bits go on the temporary, so the file arrives at its place with them.
        setMode(temp, entry.mode);
    }

    // Decoders are created on first use per worker; worker must be below the count workerCount
    // set.
    PayloadDecoder& decoderFor(unsigned worker) {
        if (!decoders_[worker]) {
            decoders_[worker] = std::make_unique<PayloadDecoder>(options_.readBufferSize);
        }
        return *decoders_[worker];
    }

    // Puts everything into place; nothing can be stopped from here on. A failure leaves every
    // file whole (old or new) and the patch can be applied again to finish.
    void commit() {
        // Order: files removed first, emptied folders deepest first, late folders shallowest
        // first, then moves and mode fixes, so each step finds its place free.
        try {
            for (size_t i = 0; i < entries_.size(); ++i) {
                if (plans_[i] == Plan::remove) {
                    std::error_code error;
                    if (!fs::remove(targetOf(i), error) && error) {
                        throw PatchError(
                            EXAPATCH_DELETE_FAILED,
                            "cannot remove " + entries_[i].path + ": " + error.message());
                    }
                }
            }
            for (size_t i : indicesByPath(Plan::removeFolder, /*deepestFirst=*/true)) {
                removeFolderIfEmpty(targetOf(i));
            }
            for (size_t i : indicesByPath(Plan::makeFolderLater, /*deepestFirst=*/false)) {
                createFolders(entries_[i].path);
            }
            for (size_t i = 0; i < entries_.size(); ++i) {
                if (plans_[i] == Plan::stage) {
                    try {
                        // replaceFile overwrites the old file in one move.
                        replaceFile(temps_[i], targetOf(i));
                    } catch (const IoError& error) {
                        throw PatchError(EXAPATCH_RENAME_FAILED, error.what());
                    }
                    // Cleared so removeTemps skips a temporary that has already been moved.
                    temps_[i].clear();
                } else if (plans_[i] == Plan::fixMode) {
                    setMode(targetOf(i), entries_[i].mode);
                }
            }
        } catch (...) {
            // Files already moved stay new; remaining temporaries are removed, and folders made
            // here are kept.
            removeTemps();
            throw;
        }
        removeTemps();
    }

    std::vector<size_t> indicesByPath(Plan plan, bool deepestFirst) const {
        std::vector<size_t> indices;
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (plans_[i] == plan) {
                indices.push_back(i);
            }
        }
        // A folder's path is a prefix of its contents' paths, so it sorts before them.
        std::sort(indices.begin(), indices.end(), [&](size_t a, size_t b) {
            // Example with "a" and "a/b": deepest first gives "a/b", "a"; otherwise "a", "a/b".
            return deepestFirst ? entries_[b].path < entries_[a].path
                                : entries_[a].path < entries_[b].path;
        });
        return indices;
    }

    // Files the patch does not know (saved games, logs) keep their folder.
    static void removeFolderIfEmpty(const fs::path& folder) {
        std::error_code error;
        // A folder that is not empty, or cannot be checked, is kept.
        if (!fs::is_empty(folder, error) || error) {
            return;
        }
        if (!fs::remove(folder, error) && error) {
            throw PatchError(EXAPATCH_UNABLE_TO_REMOVE_DIRECTORY,
                             "cannot remove " + pathText(folder) + ": " + error.message());
        }
    }

    void removeTemps() noexcept {
        std::error_code ignored;
        for (fs::path& temp : temps_) {
            if (!temp.empty()) {
                fs::remove(temp, ignored);
                temp.clear();
            }
        }
        fs::path staging =
            root_ / fs::path(std::u8string(kStagingFolderName.begin(), kStagingFolderName.end()));
        // Removing the staging folder fails quietly while anything is still in it.
        fs::remove(staging, ignored);
    }

    void rollback() noexcept {
        removeTemps();
        std::error_code ignored;
        // Reverse creation order removes inner folders before the ones holding them.
        for (auto folder = createdFolders_.rbegin(); folder != createdFolders_.rend(); ++folder) {
            fs::remove(*folder, ignored);
        }
    }

    TaskRunner::Outcome runTasks(std::vector<Task>& tasks) {
        TaskRunner runner(workerCount(), options_.memoryBudget);
        return runner.run(tasks, [this] {
            // The fraction done is scaled to progress units and capped one unit short of the end;
            // with no work counted it stays 0.
            double part = totalWork_ == 0 ? 0.0
                                          : static_cast<double>(workDone_.load()) /
                                                static_cast<double>(totalWork_);
            // The last unit is kept for the commit.
            return reportProgress(static_cast<uint32_t>(
                std::min(part * EXAPATCH_PROGRESS_UNITS, double{EXAPATCH_PROGRESS_UNITS - 1})));
        });
    }

    // The total saturates at UINT64_MAX instead of wrapping.
    void addWork(uint64_t bytes) { totalWork_ = saturatingAdd(totalWork_, bytes); }

    bool reportProgress(uint32_t completed) {
        // Without a callback the answer is always true.
        return !options_.progress || options_.progress(completed);
    }

    unsigned workerCount() {
        // decoders_ is sized once, and its size is the worker count for both verify and staging;
        // an option of 0 takes defaultWorkerCount.
        if (decoders_.empty()) {
            unsigned count =
                options_.workerThreads == 0 ? defaultWorkerCount() : options_.workerThreads;
            decoders_.resize(count);
        }
        return static_cast<unsigned>(decoders_.size());
    }

    const PatchSource& patch_;
    fs::path root_;
    const ApplyOptions& options_;
    std::vector<PatchEntry> entries_;
    std::unordered_map<std::string, size_t> byPathAndKind_;
    std::unordered_map<std::string, bool> ancestors_;  // folder path -> a file this patch removes
    std::vector<Plan> plans_;
    // True where an ancestor is a file this patch removes, so the entry's new folder or file must
    // wait for the commit.
    std::vector<bool> blocked_;
    // Temporary per entry; empty for entries not staged and for those already moved into place.
    std::vector<fs::path> temps_;
    // Only folders this run created, in creation order, for rollback.
    std::vector<fs::path> createdFolders_;
    std::vector<std::unique_ptr<PayloadDecoder>> decoders_;
    // Atomic because worker threads add to it while the progress callback reads it.
    std::atomic<uint64_t> workDone_{0};
    // Fixed during survey, before any worker runs.
    uint64_t totalWork_ = 0;
};

}  // namespace

ApplyResult applyPatch(const PatchSource& patch, const fs::path& target,
                       const ApplyOptions& options) {
    // Every PatchError, IoError, std::bad_alloc or other std::exception becomes a returned code
    // and message.
    try {
        // Resolved once: a current directory changed by another thread meanwhile must not move
        // the files being written.
        Application(patch, fs::absolute(target), options).run();
        // A default ApplyResult stands for success.
        return {};
    } catch (const PatchError& error) {
        return {error.code(), error.what()};
    } catch (const IoError& error) {
        // An IoError that no phase converted is reported as a read fault.
        return {readFaultCode(error.fault()), error.what()};
    } catch (const std::bad_alloc&) {
        return {EXAPATCH_OUT_OF_MEMORY, "out of memory"};
    } catch (const std::exception& error) {
        return {EXAPATCH_INTERNAL_ERROR, error.what()};
    }
}

}  // namespace expapply
