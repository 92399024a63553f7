#pragma once

#include <string>

#include <rapidjson/document.h>

namespace Launcher {

// Compact JSON text of a value: no whitespace between tokens, UTF-8 strings with only the
// quote, the backslash and control characters escaped. This is the form the telemetry
// endpoint receives.
std::string compactJson(const rapidjson::Value& value);

// The same value indented by four blanks per level, for the log.
std::string indentedJson(const rapidjson::Value& value);

}  // namespace Launcher
