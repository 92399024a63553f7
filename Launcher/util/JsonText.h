#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

namespace Launcher {

// Compact JSON text of a value: no whitespace between tokens, UTF-8 strings with only the
// quote, the backslash and control characters escaped. This is the form the telemetry
// endpoint receives.
std::string compactJson(const rapidjson::Value& value);

// A string value holding a copy of `text`, which need not outlive it.
rapidjson::Value jsonString(std::string_view text, rapidjson::Document::AllocatorType& alloc);

// An array of string values, copies of `texts`, in their order.
rapidjson::Value jsonStringArray(const std::vector<std::string>& texts,
                                 rapidjson::Document::AllocatorType& alloc);

// The same value indented by four blanks per level, for the log.
std::string indentedJson(const rapidjson::Value& value);

}  // namespace Launcher
