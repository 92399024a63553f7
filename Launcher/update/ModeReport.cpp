/*
 * Serializes the report once, so the log and standard output carry the same text.
 */
#include "update/ModeReport.h"

#include <cstdio>
#include <string>

#include "log/Log.h"
#include "util/JsonText.h"

namespace Launcher {

void printModeReport(const rapidjson::Value& report) {
    const std::string text = compactJson(report);
    Log("json %s", text.c_str());
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace Launcher
