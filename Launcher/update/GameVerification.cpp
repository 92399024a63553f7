/*
 * Runs the "verifyAppGame" mode. After `awake`, with signing times left unrecorded, the game's
 * manifest is loaded directly from the CDN URLs. When the installed version matches the manifest,
 * the signed release file list is loaded and every listed file is read. The outcome is printed as
 * one JSON report.
 */
#include "update/GameVerification.h"

#include <cstdio>
#include <string>
#include <vector>

#include "config/DocumentSignature.h"
#include "config/URLConfig.h"
#include "config/VersionInfo.h"
#include "fs/StorageLayout.h"
#include "log/Log.h"
#include "update/FileVerification.h"
#include "update/ModeReport.h"
#include "update/ReleaseFileList.h"
#include "update/UpdateInfo.h"
#include "util/JsonText.h"

namespace Launcher {

RESULT_CODE runGameVerification(const std::function<RESULT_CODE()>& awake) {
    // The mode only reads: signatures are checked as in an update run, but the signing times
    // they carry are not written down.
    Signatures::rememberAcceptedTimes(false);
    // If `awake` fails, no "app_game" member is added and only the top-level result is printed.
    RESULT_CODE result = awake();
    rapidjson::Document report(rapidjson::kObjectType);
    auto& alloc = report.GetAllocator();
    if (result == SUCCESS) {
        rapidjson::Value game(rapidjson::kObjectType);
        result = verifyGame(game, alloc);
        report.AddMember("app_game", game, alloc);
    }
    report.AddMember("result", rapidjson::StringRef(resultCodeName(result)), alloc);

    printModeReport(report);
    return result;
}

RESULT_CODE verifyGame(rapidjson::Value& report, rapidjson::Document::AllocatorType& alloc) {
    report.SetObject();
    const CVersionInfo& installed = versionRecord(app_game);
    // As the check mode: the configuration `awake` loaded, on this thread, nothing refreshed.
    CUpdateINFO manifest;
    // The manifest is loaded here on the calling thread, not through the loader that the repair
    // mode uses.
    RESULT_CODE result = manifest.loadRemote(URLConfig::cdnUrls(), app_game);
    // An installed version that differs from the manifest's gives NOT_COMPLETE with "need_update"
    // true, and no file is read.
    const bool outdated = result == SUCCESS && installed.version != manifest.version;
    FileVerification found;
    if (outdated) {
        Log("verify : installed version(%s) is not the release(%s)", installed.version.c_str(),
            manifest.version.c_str());
        result = NOT_COMPLETE;
    } else if (result == SUCCESS) {
        ReleaseFileList list;
        result = loadReleaseFileList(manifest, URLConfig::cdnUrls(), list);
        if (result == SUCCESS) {
            found = verifyFiles(gameDirectory(), list.files);
            Log("verify : %llu files, %llu damaged, %llu missing",
                static_cast<unsigned long long>(found.checked),
                static_cast<unsigned long long>(found.damaged.size()),
                static_cast<unsigned long long>(found.missing.size()));
            // Any damaged or missing file turns the result into INVALID_FILE.
            result = found.intact() ? SUCCESS : INVALID_FILE;
        }
    }

    // The members are written in a fixed order. Where no file was read, "files_checked" is 0 and
    // both arrays are empty, because `found` keeps its defaults.
    report.AddMember("result", rapidjson::StringRef(resultCodeName(result)), alloc);
    report.AddMember("current_version", jsonString(installed.version, alloc), alloc);
    report.AddMember("remote_version", jsonString(manifest.version, alloc), alloc);
    report.AddMember("need_update", outdated, alloc);
    report.AddMember("files_checked", found.checked, alloc);
    report.AddMember("damaged", jsonStringArray(found.damaged, alloc), alloc);
    report.AddMember("missing", jsonStringArray(found.missing, alloc), alloc);
    return result;
}

}  // namespace Launcher
