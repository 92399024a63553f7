/*
 * Repairs an installed game whose version matches the release. The broken listed files are fetched
 * as entries of the full archive; when that fetch does not mend them all and was not cancelled,
 * the full archive is installed instead. Either way, the asked files are verified again
 * afterwards. Two paths use this: the "repairAppGame" mode, which reads every listed file and
 * prints a JSON report, and the start-up check, which reads only the files its stamps flag as
 * suspect and lets the game start even when the repair fails.
 */
#include "update/GameRepair.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>

#include <rapidjson/document.h>

#include "config/URLConfig.h"
#include "config/VersionInfo.h"
#include "fs/StorageLayout.h"
#include "log/Log.h"
#include "telemetry/EventRecord.h"
#include "telemetry/LogReporter.h"
#include "update/AutomaticRepair.h"
#include "update/EntryFetch.h"
#include "update/InstalledFileStamps.h"
#include "update/ManifestLoader.h"
#include "update/ModeReport.h"
#include "update/ReleaseFileList.h"
#include "update/UpdateProcedure.h"
#include "util/JsonText.h"
#include "util/RunHost.h"

namespace Launcher {

namespace {

// The listed files whose paths `found` names as damaged or missing.
std::vector<ReleaseFile> brokenFiles(const std::vector<ReleaseFile>& files,
                                     const FileVerification& found) {
    // The set is used only for lookup; the result keeps the order of `files`, not the order of the
    // findings.
    std::set<std::string> broken(found.damaged.begin(), found.damaged.end());
    broken.insert(found.missing.begin(), found.missing.end());
    std::vector<ReleaseFile> chosen;
    for (const ReleaseFile& file : files) {
        if (broken.count(file.path) != 0) {
            chosen.push_back(file);
        }
    }
    return chosen;
}

// Any outcome other than all mended or cancelled falls back to the full archive, including a fetch
// that mended only some entries.
bool fallsBackToFullArchive(EntryFetchOutcome outcome) {
    return outcome != EntryFetchOutcome::allMended && outcome != EntryFetchOutcome::cancelled;
}

// The manifest of the game as the loader has it, loading it when no load ran yet.
RESULT_CODE loadGameManifest() {
    // A start that does not return SUCCESS is passed back as is; otherwise the loader's own result
    // is returned.
    _UpdateLoader::Async& loader = loaderFor(app_game);
    const RESULT_CODE started = loader.start();
    return started != SUCCESS ? started : loader.getResult();
}

}  // namespace

GameRepair repairGameFiles(const CUpdateINFO& manifest, const std::vector<ReleaseFile>& broken) {
    GameRepair repair;
    EntryFetchRequest request{manifest.full.file, broken, gameDirectory()};
    // The window's bar counts the bytes actually fetched against what the entries hold.
    std::uint64_t entryBytes = 0;
    for (const ReleaseFile& file : broken) {
        entryBytes += file.compressedSize;
    }
    const auto progress = [entryBytes](std::uint64_t bytesFetched) {
        if (RunHost* host = RunHost::current(); host != nullptr && entryBytes != 0) {
            host->postProgress(static_cast<float>(std::min(bytesFetched, entryBytes)) /
                               static_cast<float>(entryBytes));
        }
    };
    const EntryFetchResult fetched = fetchEntries(request, URLConfig::cdnUrls(), progress);
    // The entries mended before a fallback are still reported as repaired.
    repair.repaired = fetched.mended;
    repair.bytesFetched = fetched.bytesFetched;
    Log("repair : %s, %zu of %zu files mended, %llu bytes", entryFetchOutcomeText(fetched.outcome),
        fetched.mended.size(), broken.size(),
        static_cast<unsigned long long>(fetched.bytesFetched));
    if (fetched.outcome == EntryFetchOutcome::cancelled) {
        repair.result = USERCANCELED;
        return repair;
    }
    if (fallsBackToFullArchive(fetched.outcome)) {
        Log("repair : entries not fetched (%s), installing the full archive",
            fetched.reason.c_str());
        repair.reinstalled = true;
        repair.result = reinstallTarget(app_game);
        // A failed reinstall returns before any verification, so `after` stays empty.
        if (repair.result != SUCCESS) {
            return repair;
        }
    }
    // Only the asked files are read again, after a reinstall as well. SUCCESS requires every one
    // of them to read intact.
    repair.after = verifyFiles(gameDirectory(), broken);
    repair.result = repair.after.intact() ? SUCCESS : INVALID_FILE;
    // A reinstall wrote the stamps of what it installed.
    if (repair.result == SUCCESS && !repair.reinstalled) {
        recordInstalledFiles(app_game);
    }
    return repair;
}

RESULT_CODE runGameRepair(const std::function<RESULT_CODE()>& awake, bool locked) {
    // Without the lock, `awake` is not run, and the report then carries only the top-level
    // "result".
    RESULT_CODE result = locked ? awake() : RESOURCE_ALREADY_EXISTS;
    rapidjson::Document report(rapidjson::kObjectType);
    auto& alloc = report.GetAllocator();
    if (result == SUCCESS) {
        rapidjson::Value game(rapidjson::kObjectType);
        const CVersionInfo& installed = versionRecord(app_game);
        const std::string installedVersion = installed.version;
        result = loadGameManifest();
        const CUpdateINFO& manifest = loaderFor(app_game).manifest;
        // A version mismatch counts only when the manifest loaded; a failed load leaves `outdated`
        // false.
        const bool outdated = result == SUCCESS && installedVersion != manifest.version;
        FileVerification found;
        GameRepair repair;
        if (outdated) {
            Log("repair : installed version(%s) is not the release(%s)", installedVersion.c_str(),
                manifest.version.c_str());
            result = NOT_COMPLETE;
        } else if (result == SUCCESS) {
            ReleaseFileList list;
            result = loadReleaseFileList(manifest, URLConfig::cdnUrls(), list);
            if (result == SUCCESS) {
                found = verifyFiles(gameDirectory(), list.files);
                Log("repair : %llu files, %zu damaged, %zu missing",
                    static_cast<unsigned long long>(found.checked), found.damaged.size(),
                    found.missing.size());
                if (!found.intact()) {
                    // The repair's result replaces SUCCESS, so an unrepaired file shows as
                    // INVALID_FILE, a cancel as USERCANCELED, or the reinstall's failure code.
                    repair = repairGameFiles(manifest, brokenFiles(list.files, found));
                    result = repair.result;
                }
            }
        }
        // When nothing was read (an outdated version or a failed load), the count is 0 and the
        // arrays come from empty findings.
        const std::uint64_t checked = found.checked;
        // What is left: the first reading's findings when nothing was repaired.
        const FileVerification& left = found.intact() ? found : repair.after;
        game.AddMember("result", rapidjson::StringRef(resultCodeName(result)), alloc);
        game.AddMember("current_version", jsonString(installedVersion, alloc), alloc);
        game.AddMember("remote_version", jsonString(manifest.version, alloc), alloc);
        game.AddMember("need_update", outdated, alloc);
        game.AddMember("files_checked", checked, alloc);
        game.AddMember("repaired", jsonStringArray(repair.repaired, alloc), alloc);
        game.AddMember("bytes_fetched", repair.bytesFetched, alloc);
        game.AddMember("full_archive", repair.reinstalled, alloc);
        game.AddMember("damaged", jsonStringArray(left.damaged, alloc), alloc);
        game.AddMember("missing", jsonStringArray(left.missing, alloc), alloc);
        report.AddMember("app_game", game, alloc);
    }
    report.AddMember("result", rapidjson::StringRef(resultCodeName(result)), alloc);

    printModeReport(report);
    return result;
}

RESULT_CODE repairSuspectGameFiles() {
    const std::optional<std::vector<std::string>> suspects = suspectInstalledFiles(app_game);
    // No stamp record, or no suspect files, means there is nothing to do.
    if (!suspects || suspects->empty()) {
        return SUCCESS;
    }
    Log("repair : %zu files of the game changed since they were installed", suspects->size());
    if (!automaticRepairEnabled()) {
        Log("repair : automatic repair is off in this deployment");
        return SUCCESS;
    }
    const CUpdateINFO& manifest = loaderFor(app_game).manifest;
    // Suspect files are checked only against the list of the installed version; on a mismatch,
    // nothing is read.
    if (versionRecord(app_game).version != manifest.version) {
        return SUCCESS;
    }
    ReleaseFileList list;
    if (loadReleaseFileList(manifest, URLConfig::cdnUrls(), list) != SUCCESS) {
        Log("repair : no file list of the release, the game starts as it is");
        return SUCCESS;
    }
    // Suspect paths that the list does not name are dropped and never read.
    const std::set<std::string> suspect(suspects->begin(), suspects->end());
    std::vector<ReleaseFile> listed;
    for (const ReleaseFile& file : list.files) {
        if (suspect.count(file.path) != 0) {
            listed.push_back(file);
        }
    }
    const FileVerification found = verifyFiles(gameDirectory(), listed);
    const std::vector<ReleaseFile> broken = brokenFiles(listed, found);
    Log("repair : %zu suspect files listed, %zu damaged, %zu missing", listed.size(),
        found.damaged.size(), found.missing.size());
    GameRepair repair;
    if (broken.empty()) {
        // Touched but whole (or the player's own files): not suspect again next time.
        recordInstalledFiles(app_game);
    } else {
        repair = repairGameFiles(manifest, broken);
    }
    // The event is queued in both branches. When nothing was broken, `repair` keeps its default
    // SUCCESS with nothing repaired.
    enQueue(Events::gameRepair(resultCodeName(repair.result), suspects->size(), broken.size(),
                               repair.repaired.size(), repair.bytesFetched, repair.reinstalled));
    if (repair.result == USERCANCELED) {
        return USERCANCELED;
    }
    // Any other failure is only logged; SUCCESS is returned so that the game still starts.
    if (repair.result != SUCCESS) {
        Log("repair : failed (%s), the game starts as it is", resultCodeName(repair.result));
    }
    return SUCCESS;
}

}  // namespace Launcher
