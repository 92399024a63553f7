#include "update/UpdateProcedure.h"

#include <cstdint>

#include "config/StoragePaths.h"
#include "fs/FileSystem.h"
#include "fs/PathText.h"
#include "fs/StorageLayout.h"
#include "log/Log.h"
#include "patch/RTPatch.h"
#include "patch/Unzip.h"
#include "update/ManifestLoader.h"
#include "update/PayloadVerification.h"
#include "update/PreservedEntries.h"
#include "update/UnfinishedUpdate.h"
#include "util/RunHost.h"
#include "util/Text.h"

namespace Launcher {

namespace {

// What the version record says while an earlier run's change of the folder is unfinished;
// like the path checks' texts it never equals a release version.
constexpr const char* kUnfinishedUpdate = "unfinished update";

struct TargetOutcome {
    RESULT_CODE result;
    // The target's files were replaced.
    bool updated;
};

bool keepsLocalFile(RESULT_CODE result) {
    return result == USERCANCELED || result == NOT_ENOUGH_DISK_FREE_SPACE;
}

// Failures of the difference file after which the full archive is tried: there was none, it
// did not apply, or it arrived damaged.
bool fallsBackToFullArchive(RESULT_CODE result) {
    return result == INVALID_ITEM || result == FAIL_TO_APPLY_RTP || result == INVALID_FILE;
}

// The item's file in the download folder; "" when the manifest's name cannot be a file name
// there ("", "." and ".." would name the folder or its parent).
std::wstring localFileOf(const CUpdateINFO::Item& item) {
    const std::wstring name = Utf8ToWide(fileName(item.file));
    if (name.empty() || name == L"." || name == L"..") {
        return {};
    }
    return tempDirectory() + name;
}

// One download and application of the item, so the target folder is touched only after the
// whole file is on disk and has been verified.
RESULT_CODE attemptItem(UPDATE target, const CUpdateINFO::Item& item, const std::wstring& localFile,
                        const std::wstring& targetFolder, const CleaningCallback& cleaning,
                        bool resume) {
    RESULT_CODE result = item.download(localFile, resume);
    if (result == FAIL_TO_RESUME_DOWNLOAD) {
        // The server refuses to continue after the bytes of the part file: it already holds
        // the whole file (and its size was unknown, so it could not be taken as complete)
        // or more than the file has. Refused again on every later run, it is started afresh.
        Log("restart download : %s", item.file.c_str());
        result = item.download(localFile, false);
    }
    if (result != SUCCESS) {
        return result;
    }
    result = verifyPayload(item, localFile);
    if (result != SUCCESS) {
        return result;
    }
    if (!noteUpdateStarted(target, item.file)) {
        Log("Update(%s) cannot note the change of its folder", updateName(target));
    }
    if (cleaning) {
        result = cleaning(targetFolder);
        if (result != SUCCESS) {
            return result;
        }
    }
    return applyFile(item.type, localFile, targetFolder);
}

TargetOutcome runTargetUpdate(UPDATE target) {
    const char* targetName = updateName(target);
    CVersionInfo& record = versionRecord(target);
    _UpdateLoader::Async& loader = loaderFor(target);
    const RESULT_CODE loaded = loader.getResult();
    if (loaded != SUCCESS) {
        return {loaded, false};
    }
    const CUpdateINFO& manifest = loader.manifest;
    const std::wstring folder = targetDirectory(target);
    createDirectories(folder);

    RunHost* host = RunHost::current();
    std::string reason = host != nullptr ? host->checkUpdatePath(target, record, manifest) : "";
    if (reason.empty() && isUpdateUnfinished(target)) {
        Log("Update(%s) an earlier update of its folder did not finish", targetName);
        reason = kUnfinishedUpdate;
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
    RESULT_CODE result = applyItem(target, difference, folder, {});
    if (fallsBackToFullArchive(result)) {
        Log("Update(%s) try to full update", targetName);
        result = applyItem(target, &manifest.full, folder, [target](const std::wstring& dest) {
            return cleanDestination(target, dest);
        });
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
        if (!recorded) {
            Log("Update(%s) Fail to save version %s : %s", targetName, record.version.c_str(),
                WideToUtf8(record.sourcePath).c_str());
        }
    }
    // Without its record the next run cannot tell the new files from a half-finished change;
    // the note then keeps it on the full archive.
    if (recorded) {
        noteUpdateFinished(target);
    }
    return {SUCCESS, true};
}

}  // namespace

RESULT_CODE updateTarget(UPDATE target) {
    return runTargetUpdate(target).result;
}

RESULT_CODE updateTargetStep(UPDATE target) {
    const TargetOutcome outcome = runTargetUpdate(target);
    if (target == launcher && outcome.result == SUCCESS && outcome.updated) {
        return NEED_RERUN;
    }
    return outcome.result;
}

std::string checkInstalledTarget(UPDATE target, const CVersionInfo& record) {
    if (record.version.empty()) {
        return "empty version";
    }
    const std::wstring folder = targetDirectory(target);
    if (folder.size() < 4) {
        return "invalid update path";
    }
    if (!isDirectory(folder)) {
        return "not exists path";
    }
    return {};
}

RESULT_CODE applyItem(UPDATE target, const CUpdateINFO::Item* item,
                      const std::wstring& targetFolder, const CleaningCallback& cleaning) {
    if (item == nullptr) {
        return INVALID_ITEM;
    }
    const std::wstring localFile = localFileOf(*item);
    if (localFile.empty()) {
        Log("invalid file name of update item : %s", item->file.c_str());
        return INVALID_ITEM;
    }
    // The file and what it is applied into; a size no disk holds must not wrap to a small one.
    const std::uint64_t reserve = item->size > UINT64_MAX / 2 ? UINT64_MAX : 2 * item->size;
    RESULT_CODE result = ensureFreeSpace(tempDirectory(), reserve);
    if (result != SUCCESS) {
        return result;
    }
    result = attemptItem(target, *item, localFile, targetFolder, cleaning, true);
    if (result == SUCCESS) {
        removeFile(localFile);
        return SUCCESS;
    }
    if (keepsLocalFile(result)) {
        return result;
    }
    if (cleaning) {
        result = attemptItem(target, *item, localFile, targetFolder, cleaning, false);
    }
    if (!keepsLocalFile(result)) {
        removeFile(localFile);
    }
    return result;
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
    if (target == app_game) {
        entries.preserve({L"KQ.Storage", L"windows", L".rum"});
    }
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
