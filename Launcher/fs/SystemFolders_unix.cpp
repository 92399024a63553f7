/*
 * Answers the SystemFolders queries on Linux from /proc/self/exe, environment variables, the XDG
 * base folders and the user-dirs.dirs file. The desktop lookup tries three sources in order: an
 * absolute XDG_DESKTOP_DIR variable, the XDG_DESKTOP_DIR line of user-dirs.dirs, then the home
 * folder plus "/Desktop". Paths stay narrow until the final conversion to wide text.
 */
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fs/SystemFolders.h"
#include "util/Text.h"
#include "util/XdgFolders_unix.h"

// Linux stand-ins for the Windows shell folders: the XDG data home for application data,
// the XDG desktop folder, /opt for program files.

namespace Launcher::SystemFolders {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

bool isAbsolute(const std::string& path) {
    return !path.empty() && path.front() == '/';
}

// XDG_DESKTOP_DIR from user-dirs.dirs: a line XDG_DESKTOP_DIR="$HOME/Desktop" or an
// absolute path; "" when absent.
std::string desktopFromUserDirs(const std::string& home) {
    const std::optional<std::string> configHome = Xdg::baseFolder("XDG_CONFIG_HOME", "/.config");
    if (!configHome) {
        return {};
    }
    std::ifstream file(*configHome + "/user-dirs.dirs");
    const std::string key = "XDG_DESKTOP_DIR=\"";
    std::string line;
    while (std::getline(file, line)) {
        // The key itself ends with the opening quote, so a line must also hold at least one more
        // character and end with a quote. XDG_DESKTOP_DIR="" passes with an empty value, which the
        // absolute-path test below turns into "".
        if (line.compare(0, key.size(), key) != 0 || line.size() < key.size() + 1 ||
            line.back() != '"') {
            continue;
        }
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        // Only a leading $HOME is expanded: with home /home/u, "$HOME/Desktop" becomes
        // "/home/u/Desktop". The first matching line decides, even when its value is relative.
        if (value.compare(0, 5, "$HOME") == 0) {
            value = home + value.substr(5);
        }
        return isAbsolute(value) ? value : std::string();
    }
    return {};
}

std::optional<std::wstring> wide(const std::optional<std::string>& path) {
    if (!path) {
        return std::nullopt;
    }
    return Utf8ToWide(*path);
}

}  // namespace

std::wstring executableFile() {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            return {};
        }
        // readlink adds no terminator and stops at the buffer's end, so a length equal to the
        // buffer size may be a cut path. The buffer then doubles (256, 512, ...) and the read
        // repeats.
        if (static_cast<std::size_t>(length) < buffer.size()) {
            return Utf8ToWide(std::string(buffer.data(), static_cast<std::size_t>(length)));
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<std::wstring> applicationData() {
    return wide(Xdg::baseFolder("XDG_DATA_HOME", "/.local/share"));
}

std::optional<std::wstring> desktop() {
    const std::string explicitFolder = environment("XDG_DESKTOP_DIR");
    if (isAbsolute(explicitFolder)) {
        return Utf8ToWide(explicitFolder);
    }
    const std::optional<std::string> home = Xdg::homeFolder();
    if (!home) {
        return std::nullopt;
    }
    const std::string configured = desktopFromUserDirs(*home);
    return Utf8ToWide(configured.empty() ? *home + "/Desktop" : configured);
}

std::optional<std::wstring> programFiles() {
    return std::wstring(L"/opt");
}

std::uint64_t freeBytes(const std::wstring& folder) {
    struct statvfs info {};
    if (::statvfs(WideToUtf8(folder).c_str(), &info) != 0) {
        return 0;
    }
    // f_bavail counts the blocks free to unprivileged users, in units of f_frsize: 1000 blocks of
    // 4096 bytes give 4,096,000.
    return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

}  // namespace Launcher::SystemFolders
