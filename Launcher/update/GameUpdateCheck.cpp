#include "update/GameUpdateCheck.h"

#include <cstdio>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "log/Log.h"

namespace Launcher {

RESULT_CODE runGameUpdateCheck(const std::function<RESULT_CODE()>& awake) {
    RESULT_CODE result = awake();
    rapidjson::Document report(rapidjson::kObjectType);
    auto& alloc = report.GetAllocator();
    if (result == SUCCESS) {
        rapidjson::Value game(rapidjson::kObjectType);
        result = checkGameUpdate(game, alloc);
        report.AddMember("app_game", game, alloc);
    }
    report.AddMember("result", rapidjson::StringRef(resultCodeName(result)), alloc);

    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    report.Accept(writer);
    Log("json %s", text.GetString());
    std::fputs(text.GetString(), stdout);
    std::fflush(stdout);
    return result;
}

RESULT_CODE checkGameUpdate(rapidjson::Value& report, rapidjson::Document::AllocatorType&) {
    // PLACEHOLDER until manifests can be fetched: the game check reports NOT_IMPLEMENT.
    report.SetObject();
    return NOT_IMPLEMENT;
}

}  // namespace Launcher
