#include "update/UpdateProcedure.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "config/UserFolders.h"
#include "fs/FileOperations.h"
#include "fs/FileSystem.h"
#include "fs/FolderSwap.h"
#include "fs/PathText.h"
#include "fs/StorageLayout.h"
#include "fs/SystemFolders.h"
#include "log/Log.h"
#include "patch/ArchiveCheck.h"
#include "patch/RTPatch.h"
#include "patch/Unzip.h"
#include "update/DownloadRoom.h"
#include "update/InstalledFileStamps.h"
#include "update/InstalledTarget.h"
#include "update/ManifestLoader.h"
#include "update/PayloadVerification.h"
#include "update/PreservedEntries.h"
#include "update/SelfUpdateChain.h"
#include "update/UnfinishedUpdate.h"
#include "util/RunHost.h"
#include "util/SaturatingMath.h"
#include "util/Text.h"

namespace Launcher {

namespace {

// What the version record says while an earlier run's change of the folder is unfinished;
// like the path checks' texts it never equals a release version.
constexpr const char* kUnfinishedUpdate = "unfinished update";
// The version text in place of the installed one when a repair asks for the full archive.
constexpr const char* kRepairReinstall = "repair by full archive";

struct TargetOutcome {
    RESULT_CODE result;
    // The target's files were replaced.
    bool updated;
};

bool keepsLocalFile(RESULT_CODE result) {
    return result == USERCANCELED || result == NOT_ENOUGH_DISK_FREE_SPACE;
}

// A difference file that cannot be had or does not apply gives way to the full archive;
// only a cancel and a disk-space refusal end the update (the full archive is larger).
bool fallsBackToFullArchive(RESULT_CODE result) {
    return result != SUCCESS && result != USERCANCELED && result != NOT_ENOUGH_DISK_FREE_SPACE;
}

// Failures of the patch library that come before it changes any file of the folder.
bool patchLeftFolderAsItWas(RESULT_CODE result) {
    return result == NOT_ENOUGH_DISK_FREE_SPACE || result == CANT_USE_PATCHLIB ||
           result == FAIL_TO_OPEN_RTP_STREAM || result == FAIL_TO_OPEN_RTP_CHANNEL;
}

// Entries of the folder that belong to the player, not to the release.
std::vector<std::wstring> keptNamesOf(UPDATE target) {
    if (target == app_game) {
        return {L"KQ.Storage", L"windows", L".rum"};
    }
    return {};
}

// Where a full archive is staged and the replaced content waits until the new one is
// recorded: beside the target's folder, or inside the launcher folder for the launcher
// itself (its folder is never renamed, and nothing is written outside it).
// A game folder may be a link to another disk: its content is swapped where it really lives,
// so the link stays a link and every rename stays on one volume.
std::wstring stagingOf(UPDATE target) {
    if (target == launcher) {
        return asFolderPath(inLauncherDirectory(L"launcher.staging"));
    }
    return stagingFolderOf(realFolderOf(targetDirectory(target)));
}

std::wstring retiredOf(UPDATE target) {
    if (target == launcher) {
        return asFolderPath(inLauncherDirectory(L"launcher.old"));
    }
    return retiredFolderOf(realFolderOf(targetDirectory(target)));
}

bool isKeptName(const std::wstring& name, const std::vector<std::wstring>& keptNames) {
    for (const std::wstring& kept : keptNames) {
        if (name.size() == kept.size() && pathStartsWithNoCase(name, kept)) {
            return true;
        }
    }
    return false;
}

// What emptying the folder frees: the sizes of its files outside the kept entries.
std::uint64_t bytesFreedByCleaning(const std::wstring& folder,
                                   const std::vector<std::wstring>& keptNames) {
    namespace fsys = std::filesystem;
    std::uint64_t total = 0;
    std::error_code error;
    for (fsys::directory_iterator top(nativePath(folder), error), end; !error && top != end;
         top.increment(error)) {
        if (isKeptName(widePath(top->path().filename()), keptNames)) {
            continue;
        }
        if (top->is_regular_file(error) && !top->is_symlink(error)) {
            total = saturatingAdd(total, top->file_size(error));
            continue;
        }
        if (!top->is_directory(error) || top->is_symlink(error)) {
            continue;
        }
        std::error_code inner;
        for (fsys::recursive_directory_iterator it(top->path(), inner), last; !inner && it != last;
             it.increment(inner)) {
            if (it->is_regular_file(inner) && !it->is_symlink(inner)) {
                total = saturatingAdd(total, it->file_size(inner));
            }
        }
    }
    return total;
}

// The note that the folder is being changed, put back as it was when the change did not
// happen after all.
class FolderChangeNote {
public:
    explicit FolderChangeNote(UPDATE target)
        : target_(target), existedBefore_(isUpdateUnfinished(target)) {}

    void write(const std::string& file) {
        if (!noteUpdateStarted(target_, file)) {
            Log("Update(%s) cannot note the change of its folder", updateName(target_));
        }
    }
    void folderUnchanged() {
        if (!existedBefore_) {
            noteUpdateFinished(target_);
        }
    }

private:
    UPDATE target_;
    bool existedBefore_;
};

// The volume cannot hold the staged copy beside the installed one: the archive is checked
// whole, and only then is the folder emptied and the archive extracted into it.
RESULT_CODE installInPlace(UPDATE target, const std::wstring& localFile,
                           const std::wstring& targetFolder, FolderChangeNote& note) {
    Log("Update(%s) no room for a second copy of %s, checking the archive first",
        updateName(target), WideToUtf8(targetFolder).c_str());
    const std::vector<std::wstring> keptNames = keptNamesOf(target);
    const RESULT_CODE checked = checkArchive(localFile, [&](std::uint64_t contentBytes) {
        const std::uint64_t needed = saturatingAdd(contentBytes, kExtractionSpaceMargin);
        const std::uint64_t available = saturatingAdd(
            SystemFolders::freeBytes(targetFolder), bytesFreedByCleaning(targetFolder, keptNames));
        if (available > needed) {
            return SUCCESS;
        }
        Log("Not Enough space %llu < %llu : %s", static_cast<unsigned long long>(available),
            static_cast<unsigned long long>(needed), WideToUtf8(targetFolder).c_str());
        return NOT_ENOUGH_DISK_FREE_SPACE;
    });
    if (checked != SUCCESS) {
        return checked;
    }
    note.write(WideToUtf8(fileName(localFile)));
    const RESULT_CODE cleaned = cleanDestination(target, targetFolder);
    if (cleaned != SUCCESS) {
        return cleaned;
    }
    return applyFile(Zip, localFile, targetFolder);
}

// The item's file in the download folder: the last part of its path, trailing separators
// left out (a "file" of "../" would otherwise name the folder's parent); "" when that is no
// plain file name.
std::wstring localFileOf(const CUpdateINFO::Item& item) {
    const auto end = item.file.find_last_not_of("/\\");
    const std::string name = fileName(item.file.substr(0, end == std::string::npos ? 0 : end + 1));
    if (!isPlainFileName(name)) {
        return {};
    }
    return tempDirectory() + Utf8ToWide(name);
}

// A difference file is applied in place by the patch library, which stages the new files
// beside the old ones and changes nothing when it refuses early.
RESULT_CODE applyDifference(UPDATE target, const CUpdateINFO::Item& item,
                            const std::wstring& localFile, const std::wstring& targetFolder) {
    FolderChangeNote note(target);
    note.write(item.file);
    const RESULT_CODE result = applyFile(item.type, localFile, targetFolder);
    if (patchLeftFolderAsItWas(result)) {
        note.folderUnchanged();
    }
    return result;
}

// One download and application of the item, so the target folder is touched only after the
// whole file is on disk and has been verified.
RESULT_CODE attemptItem(UPDATE target, const CUpdateINFO::Item& item, const std::wstring& localFile,
                        const std::wstring& targetFolder, bool fullArchive, bool resume) {
    // The checksum is computed as the bytes arrive: checking it needs no second read.
    PayloadDigest digest(item, CUpdateINFO::Item::partPathOf(localFile));
    RESULT_CODE result = item.download(localFile, resume, &digest);
    if (result == FAIL_TO_RESUME_DOWNLOAD) {
        // The server refuses to continue after the bytes of the part file: it already holds
        // the whole file (and its size was unknown, so it could not be taken as complete)
        // or more than the file has. Refused again on every later run, it is started afresh.
        Log("restart download : %s", item.file.c_str());
        result = item.download(localFile, false, &digest);
    }
    if (result != SUCCESS) {
        return result;
    }
    result = verifyPayload(item, localFile, &digest);
    if (result != SUCCESS) {
        return result;
    }
    return fullArchive ? installFullItem(target, item.type, localFile, targetFolder)
                       : applyDifference(target, item, localFile, targetFolder);
}

TargetOutcome runTargetUpdate(UPDATE target, bool wholeArchive = false) {
    const char* targetName = updateName(target);
    CVersionInfo& record = versionRecord(target);
    // First of all, so that the installed files are whole whatever the servers answer, and
    // before the folder is created: a swap that never finished may have left it renamed.
    const std::wstring folder = targetDirectory(target);
    const std::vector<std::wstring> keptNames = keptNamesOf(target);
    const std::wstring realFolder = target == launcher ? folder : realFolderOf(folder);
    if (!recoverFolderSwap(realFolder, stagingOf(target), retiredOf(target), keptNames)) {
        return {FAIL_TO_RENAME_FILE, false};
    }
    // The player's entries that a cleaning in place never brought back.
    if (!keptNames.empty() && !PreservedEntries(folder).restoreLeftAside(keptNames)) {
        return {FAIL_TO_RENAME_FILE, false};
    }
    _UpdateLoader::Async& loader = loaderFor(target);
    const RESULT_CODE loaded = loader.getResult();
    if (loaded != SUCCESS) {
        return {loaded, false};
    }
    const CUpdateINFO& manifest = loader.manifest;
    createDirectories(folder);

    RunHost* host = RunHost::current();
    const std::optional<std::string> replaced =
        host != nullptr ? host->checkUpdatePath(target, record, manifest) : std::nullopt;
    std::string reason = replaced ? *replaced : checkInstalledTarget(target, record, manifest);
    if (reason.empty() && isUpdateUnfinished(target)) {
        Log("Update(%s) an earlier update of its folder did not finish", targetName);
        reason = kUnfinishedUpdate;
    }
    if (reason.empty() && wholeArchive) {
        reason = kRepairReinstall;
    }
    if (!reason.empty()) {
        record.version = reason;
    }
    if (record.version == manifest.version) {
        Log("Update(%s) Not need update : current version(%s)", targetName, record.version.c_str());
        return {SUCCESS, false};
    }
    Log("Update(%s) try to update to %s from %s", targetName, manifest.version.c_str(),
        record.version.c_str());
    if (host != nullptr && host->isWriteDenied(target)) {
        return {NEED_RERUN, false};
    }

    // Difference files are never chained: only one leading from exactly the installed
    // version to the release is used.
    const CUpdateINFO::Item* difference = nullptr;
    if (!record.version.empty()) {
        const auto found = manifest.from.find(record.version);
        if (found != manifest.from.end()) {
            difference = &found->second;
        }
    }
    RESULT_CODE result = applyItem(target, difference, folder, false);
    if (fallsBackToFullArchive(result)) {
        Log("Update(%s) try to full update", targetName);
        result = applyItem(target, &manifest.full, folder, true);
    }
    if (result != SUCCESS) {
        return {result, false};
    }
    if (host != nullptr) {
        host->markUpdated(target);
    }
    // The launcher's version is the one compiled into the new launcher executable.
    bool recorded = true;
    if (target != launcher) {
        commitVersion(record, manifest, targetDirectory(target));
        recorded = record.saveFile(record.sourcePath.c_str()) == SUCCESS;
        if (recorded) {
            Log("Update(%s) recorded version %s", targetName, record.version.c_str());
            // What the install wrote, as the disk shows it now: the next starts compare.
            recordInstalledFiles(target);
        } else {
            Log("Update(%s) Fail to save version %s : %s", targetName, record.version.c_str(),
                WideToUtf8(record.sourcePath).c_str());
        }
    }
    // Without its record the next run cannot tell the new files from a half-finished change;
    // the note then keeps it on the full archive.
    if (recorded) {
        noteUpdateFinished(target);
    }
    removeRetiredFolder(realFolder, retiredOf(target));
    return {SUCCESS, true};
}

}  // namespace

RESULT_CODE updateTarget(UPDATE target) {
    return runTargetUpdate(target).result;
}

RESULT_CODE reinstallTarget(UPDATE target) {
    return runTargetUpdate(target, true).result;
}

RESULT_CODE updateTargetStep(UPDATE target) {
    if (target != launcher) {
        return runTargetUpdate(target).result;
    }
    if (const std::optional<RESULT_CODE> settled = settleRelaunchAfterSelfUpdate()) {
        return *settled;
    }
    const TargetOutcome outcome = runTargetUpdate(target);
    if (outcome.result != SUCCESS || !outcome.updated) {
        return outcome.result;
    }
    // Without the note the new launcher could not tell that it was just installed; it then
    // takes over at the next start instead.
    return noteSelfUpdate(loaderFor(launcher).manifest.version) ? NEED_RERUN : SUCCESS;
}

RESULT_CODE applyItem(UPDATE target, const CUpdateINFO::Item* item,
                      const std::wstring& targetFolder, bool fullArchive) {
    if (item == nullptr) {
        return INVALID_ITEM;
    }
    const std::wstring localFile = localFileOf(*item);
    if (localFile.empty()) {
        Log("invalid file name of update item : %s", item->file.c_str());
        return INVALID_ITEM;
    }
    RESULT_CODE result = makeRoomForItem(*item, localFile);
    if (result != SUCCESS) {
        return result;
    }
    result = attemptItem(target, *item, localFile, targetFolder, fullArchive, true);
    if (result == SUCCESS) {
        removeFile(localFile);
        return SUCCESS;
    }
    if (keepsLocalFile(result)) {
        return result;
    }
    if (fullArchive) {
        result = attemptItem(target, *item, localFile, targetFolder, fullArchive, false);
    }
    if (!keepsLocalFile(result)) {
        removeFile(localFile);
    }
    return result;
}

RESULT_CODE installFullItem(UPDATE target, int type, const std::wstring& localFile,
                            const std::wstring& targetFolder) {
    const std::wstring staging = stagingOf(target);
    if (!removePath(staging)) {
        return FAIL_TO_REMOVE_DIRECTORY;
    }
    const std::wstring realFolder = target == launcher ? targetFolder : realFolderOf(targetFolder);
    if (realFolder != asFolderPath(targetFolder)) {
        Log("Update(%s) %s is a link to %s", updateName(target), WideToUtf8(targetFolder).c_str(),
            WideToUtf8(realFolder).c_str());
    }
    FolderChangeNote note(target);
    // Applied by its type to an empty folder, as cleaning the folder would leave it: an
    // archive is extracted, a difference file builds the release from nothing.
    RESULT_CODE result = applyFile(type, localFile, staging);
    if (result == SUCCESS) {
        note.write(WideToUtf8(fileName(localFile)));
        result =
            target == launcher
                ? installStagedFiles(staging, targetFolder, retiredOf(target), OtherEntries::keep)
                : replaceFolderContent(realFolder, staging, retiredOf(target), keptNamesOf(target));
        if (result != SUCCESS) {
            note.folderUnchanged();
        }
    }
    // What is left: a failed extraction, the release a failed swap could not put in place,
    // or the launcher's emptied staging folders.
    removePath(staging);
    // The launcher's own folder is never emptied: in place it would need the same room. Only
    // an archive can be checked whole before the folder is emptied for it.
    if (result != NOT_ENOUGH_DISK_FREE_SPACE || target == launcher || type != Zip) {
        return result;
    }
    return installInPlace(target, localFile, targetFolder, note);
}

RESULT_CODE applyFile(int type, const std::wstring& localFile, const std::wstring& targetFolder) {
    Log("_applyPatch %s : %s -> %s", updateFileTypeText(type), WideToUtf8(localFile).c_str(),
        WideToUtf8(targetFolder).c_str());
    createDirectories(targetFolder);
    switch (type) {
        case Rtp:
            return applyRTP(localFile, targetFolder);
        case Zip:
            return unzipArchive(localFile, targetFolder);
        default:
            return INVALID_PARAM;
    }
}

RESULT_CODE cleanDestination(UPDATE target, const std::wstring& targetFolder) {
    if (target == launcher) {
        return SUCCESS;
    }
    Log("clean dest %s", WideToUtf8(targetFolder).c_str());
    PreservedEntries entries(targetFolder);
    entries.preserve(keptNamesOf(target));
    entries.clearFolder();
    return entries.restore() ? SUCCESS : FAIL_TO_RENAME_FILE;
}

void commitVersion(CVersionInfo& record, const CUpdateINFO& manifest,
                   const std::wstring& targetFolder) {
    record.version = manifest.version;
    const std::wstring folder = withoutTrailingSeparators(targetFolder);
    record.path = folder.empty() ? std::string() : WideToUtf8(fileName(folder));
}

}  // namespace Launcher
