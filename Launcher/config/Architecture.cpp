/*
 * Maps architecture names to kinds through a lookup that ignores letter case, and picks the app
 * loader architecture: an explicit configured name wins, otherwise the operating system's bitness
 * decides.
 */
#include "config/Architecture.h"

#include <map>

#include "util/Text.h"

namespace Launcher {

namespace {

struct NoCaseLess {
    bool operator()(const std::string& a, const std::string& b) const {
        return CompareNoCase(a.c_str(), b.c_str()) < 0;
    }
};

}  // namespace

int archKind(const std::string& name) {
    // NoCaseLess orders keys with CompareNoCase, so find matches "X64" and "x64" alike; "X86"
    // gives 1 and "arm64" gives 0.
    static const std::map<std::string, int, NoCaseLess> kKinds = {{"x86", 1}, {"x64", 2}};
    const auto found = kKinds.find(name);
    return found == kKinds.end() ? 0 : found->second;
}

ResolvedArch resolveAppLoaderArch(const std::string& configuredArch, bool os64Bit) {
    ResolvedArch resolved;
    if (!configuredArch.empty() && CompareNoCase(configuredArch.c_str(), "unified") != 0) {
        resolved.appLoaderArch = configuredArch;
        resolved.isAutoDetected = false;
    } else {
        resolved.appLoaderArch = os64Bit ? "x64" : "x86";
        resolved.isAutoDetected = true;
    }
    return resolved;
}

}  // namespace Launcher
