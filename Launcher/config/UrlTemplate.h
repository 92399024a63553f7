#pragma once

#include <cstdint>
#include <string>

namespace Launcher {

class Config;

// The launcher's build version, as the {{ciBuildVersion}} variable gives it.
inline constexpr const char* kCiBuildVersion = "0.0.0.276";
// Layout version of the portal's documents, as {{schemeVersion}} gives it.
inline constexpr const char* kSchemeVersion = "v1.4";

// Replaces the {{...}} variables of a URL template in place with the values of the
// process-wide configuration, the launcher's version record, the build constants and the
// current time (read once). Unknown variables stay as they are; values are not URL-encoded.
void expandUrlTemplate(std::string& text);

// `expandUrlTemplate` applied to a copy of the text; null gives "".
std::string expandedCopy(const char* text);

// The expansion with every source given: `unixSeconds` is the {{timestamp}} value.
void expandUrlTemplate(std::string& text, const Config& config, const std::string& launcherVersion,
                       std::int64_t unixSeconds);

}  // namespace Launcher
