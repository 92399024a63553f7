/*
 * Reads base folders from the environment, accepting only values starting with '/'; baseFolder
 * falls back to HOME plus a suffix, and gives nothing when neither is absolute.
 */
#include "util/XdgFolders_unix.h"

#include <cstdlib>

namespace Launcher::Xdg {

namespace {

std::optional<std::string> absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') {
        return std::nullopt;
    }
    return std::string(value);
}

}  // namespace

std::optional<std::string> homeFolder() {
    return absoluteVariable("HOME");
}

std::optional<std::string> baseFolder(const char* variable, const char* belowHome) {
    if (auto folder = absoluteVariable(variable)) {
        return folder;
    }
    const std::optional<std::string> home = homeFolder();
    if (!home) {
        return std::nullopt;
    }
    // belowHome is appended as given, so it must bring its own leading slash.
    return *home + belowHome;
}

}  // namespace Launcher::Xdg
