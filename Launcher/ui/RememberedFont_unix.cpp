#include "ui/RememberedFont_unix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "util/FileReplace.h"
#include "util/XdgFolders_unix.h"

namespace Launcher {

namespace {

// A memory file is a path and a few dozen short lines; anything larger is not ours.
constexpr std::size_t kMaxMemoryBytes = 64 * 1024;

// The places whose changes fontconfig would notice: where its configuration, its caches and
// the fonts it is usually told about live.
std::vector<std::string> fontSetupPlaces() {
    std::vector<std::string> places = {
        "/etc/fonts",
        "/etc/fonts/conf.d",
        "/etc/fonts/fonts.conf",
        "/etc/fonts/local.conf",
        "/usr/share/fonts",
        "/usr/local/share/fonts",
        "/var/cache/fontconfig",
    };
    const auto below = [&places](const std::optional<std::string>& base,
                                 std::initializer_list<const char*> names) {
        if (!base) {
            return;
        }
        for (const char* name : names) {
            places.push_back(*base + name);
        }
    };
    below(Xdg::baseFolder("XDG_CONFIG_HOME", "/.config"),
          {"/fontconfig", "/fontconfig/conf.d", "/fontconfig/fonts.conf"});
    below(Xdg::baseFolder("XDG_DATA_HOME", "/.local/share"), {"/fonts"});
    below(Xdg::baseFolder("XDG_CACHE_HOME", "/.cache"), {"/fontconfig"});
    below(Xdg::homeFolder(), {"/.fonts", "/.fonts.conf", "/.fonts.conf.d"});
    return places;
}

std::string timeText(const timespec& time) {
    return std::to_string(time.tv_sec) + "." + std::to_string(time.tv_nsec);
}

// What tells a file apart from its earlier self: which file it is, its rights and owner, its
// size and times.
std::string identityText(const struct stat& info) {
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + " " +
           std::to_string(info.st_mode) + " " + std::to_string(info.st_uid) + ":" +
           std::to_string(info.st_gid) + " " + std::to_string(info.st_size) + " " +
           timeText(info.st_mtim) + " " + timeText(info.st_ctim);
}

// The whole file when it is a regular file of at most `limit` bytes; none otherwise.
bool readBounded(const std::string& path, std::size_t limit, std::string& content) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0) {
        return false;
    }
    struct stat info {};
    bool ok = ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0 &&
              static_cast<unsigned long long>(info.st_size) <= limit;
    if (ok) {
        content.resize(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        while (ok && done < content.size()) {
            const ssize_t got = ::read(descriptor, content.data() + done, content.size() - done);
            ok = got > 0;
            done += ok ? static_cast<std::size_t>(got) : 0;
        }
    }
    ::close(descriptor);
    return ok;
}

// The places' part of the fingerprint.
std::string setupPlacesText() {
    std::string text;
    for (const char* variable : {"FONTCONFIG_FILE", "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT"}) {
        const char* value = std::getenv(variable);
        text += std::string(variable) + "=" + (value != nullptr ? value : "") + "\n";
    }
    struct stat info {};
    for (const std::string& place : fontSetupPlaces()) {
        text +=
            place + " " + (::stat(place.c_str(), &info) == 0 ? timeText(info.st_mtim) : "-") + "\n";
    }
    return text;
}

// The font file's part of the fingerprint.
std::string fontFileText(const std::string& fontFile) {
    struct stat info {};
    return fontFile + " " +
           (::stat(fontFile.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? identityText(info)
                                                                          : "-") +
           "\n";
}

// The fingerprint of `fontFile` in a setup whose places read `setupPlaces`.
std::string fingerprintIn(const std::string& setupPlaces, const std::string& fontFile) {
    return setupPlaces + fontFileText(fontFile);
}

}  // namespace

std::string fontSetupFingerprint(const std::string& fontFile) {
    return fingerprintIn(setupPlacesText(), fontFile);
}

RememberedFont::RememberedFont(std::string memoryFile, std::function<std::string()> lookUp)
    : memoryFile(std::move(memoryFile)), lookUp(std::move(lookUp)) {}

std::string RememberedFont::find() const {
    if (memoryFile.empty() || memoryFile.front() != '/') {
        return lookUp ? lookUp() : std::string();
    }
    // Taken before any lookup, so that a change made while fontconfig reads the setup sends
    // the next start back to it.
    const std::string setupBefore = setupPlacesText();
    std::string file = recall(setupBefore);
    if (!file.empty()) {
        return file;
    }
    file = lookUp ? lookUp() : std::string();
    if (!file.empty()) {
        remember(file, fingerprintIn(setupBefore, file));
    }
    return file;
}

void RememberedFont::refuse() const {
    ::unlink(memoryFile.c_str());
}

std::string RememberedFont::recall(const std::string& setup) const {
    std::string memory;
    if (!readBounded(memoryFile, kMaxMemoryBytes, memory)) {
        return {};
    }
    const std::size_t lineEnd = memory.find('\n');
    if (lineEnd == std::string::npos || lineEnd == 0 || memory[0] != '/' ||
        memory.find('\0') != std::string::npos) {
        return {};
    }
    std::string file = memory.substr(0, lineEnd);
    // The setup it was found in must be the present one, and the file still readable.
    if (std::string_view(memory).substr(lineEnd + 1) != fingerprintIn(setup, file) ||
        ::access(file.c_str(), R_OK) != 0) {
        return {};
    }
    return file;
}

void RememberedFont::remember(const std::string& fontFile, const std::string& fingerprint) const {
    if (fontFile.front() != '/' || fontFile.find('\n') != std::string::npos) {
        return;
    }
    const std::string content = fontFile + "\n" + fingerprint;
    // Replaced as a whole, so a reader never sees half of it; a failure leaves the old one.
    replaceFileDurably(std::filesystem::path(memoryFile), content);
}

}  // namespace Launcher
