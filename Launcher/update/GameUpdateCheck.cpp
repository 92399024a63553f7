#include "update/GameUpdateCheck.h"

#include <cstdio>

#include "config/DocumentSignature.h"
#include "config/URLConfig.h"
#include "config/VersionInfo.h"
#include "log/Log.h"
#include "update/ModeReport.h"
#include "update/UpdateInfo.h"
#include "util/JsonText.h"

namespace Launcher {

RESULT_CODE runGameUpdateCheck(const std::function<RESULT_CODE()>& awake) {
    // The mode only asks: signatures are checked as in an update run, but the signing times
    // they carry are not written down.
    Signatures::rememberAcceptedTimes(false);
    RESULT_CODE result = awake();
    rapidjson::Document report(rapidjson::kObjectType);
    auto& alloc = report.GetAllocator();
    if (result == SUCCESS) {
        rapidjson::Value game(rapidjson::kObjectType);
        result = checkGameUpdate(game, alloc);
        report.AddMember("app_game", game, alloc);
    }
    report.AddMember("result", rapidjson::StringRef(resultCodeName(result)), alloc);

    printModeReport(report);
    return result;
}

RESULT_CODE checkGameUpdate(rapidjson::Value& report, rapidjson::Document::AllocatorType& alloc) {
    report.SetObject();
    const CVersionInfo& installed = versionRecord(app_game);
    // The configuration `awake` loaded is used as it is: this mode changes nothing, so it
    // neither refreshes the URL configuration nor starts loader threads.
    CUpdateINFO manifest;
    const RESULT_CODE result = manifest.loadRemote(URLConfig::cdnUrls(), app_game);

    report.AddMember("result", rapidjson::StringRef(resultCodeName(result)), alloc);
    report.AddMember("current_version", jsonString(installed.version, alloc), alloc);
    report.AddMember("remote_version", jsonString(manifest.version, alloc), alloc);
    report.AddMember("need_update", result == SUCCESS && installed.version != manifest.version,
                     alloc);
    return result;
}

}  // namespace Launcher
