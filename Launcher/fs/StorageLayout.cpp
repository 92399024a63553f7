/*
 * Builds the launcher's folder and file paths from the executable's location and the system's
 * shell folders. Each path is computed once, in a function-local static, and returned by
 * reference. The derived folders form a chain: executablePath feeds launcherDirectory, which feeds
 * the storage, config, loader and game folders. The first call to any of them therefore computes
 * its whole chain, and the helpers below return fresh strings built on these cached texts.
 */
#include "fs/StorageLayout.h"

#include <optional>

#include "fs/SystemFolders.h"
#include "util/AsciiText.h"
#include "util/Platform.h"
#include "util/Text.h"

namespace Launcher {

namespace {

// Appended after each derived folder name so that the folder text ends in one native separator,
// which the plain concatenations in later accessors rely on.
const std::wstring kSeparator(1, Platform::kPathSeparator);

std::wstring shellFolder(const std::optional<std::wstring>& folder) {
    // A failed query gives "" rather than a path.
    return folder ? asFolderPath(*folder) : std::wstring();
}

// The 32-bit view of a 64-bit system names its program-files folder "... (x86)"; the
// launcher compares against the plain form.
std::wstring computeProgramFilesDirectory() {
    const std::optional<std::wstring> folder = SystemFolders::programFiles();
    // Without an answer from the system, the path is built from the SystemDrive variable, or "C:"
    // when that is unset, giving for example "C:\Program Files".
    if (!folder) {
        std::wstring drive = GetEnvVar(L"SystemDrive");
        if (drive.empty()) {
            drive = L"C:";
        }
        return drive + L"\\Program Files";
    }
    // Trailing separators and spaces are removed first so that the suffix test sees "(x86)" at the
    // very end. For example, "C:\Program Files (x86)\" becomes "C:\Program Files (x86)", then
    // "C:\Program Files ", and after the trim "C:\Program Files".
    std::wstring text(trimRight(*folder, L"/\\ "));
    const std::wstring x86 = L"(x86)";
    if (text.size() >= x86.size() &&
        pathStartsWithNoCase(text.substr(text.size() - x86.size()), x86)) {
        text =
            std::wstring(trim(std::wstring_view(text).substr(0, text.size() - x86.size()), L" \t"));
    }
    return text;
}

}  // namespace

const std::wstring& executablePath() {
    static const std::wstring path = SystemFolders::executableFile();
    return path;
}

const std::wstring& launcherDirectory() {
    static const std::wstring folder = parentPath(executablePath());
    return folder;
}

const std::wstring& storageDirectory() {
    static const std::wstring folder = launcherDirectory() + L"storage" + kSeparator;
    return folder;
}

const std::wstring& configDirectory() {
    static const std::wstring folder = storageDirectory() + L".config" + kSeparator;
    return folder;
}

const std::wstring& appLoaderDirectory() {
    static const std::wstring folder = launcherDirectory() + L"Loader" + kSeparator;
    return folder;
}

const std::wstring& gameDirectory() {
    static const std::wstring folder = launcherDirectory() + L"Game" + kSeparator;
    return folder;
}

const std::wstring& appDataDirectory() {
    static const std::wstring folder = shellFolder(SystemFolders::applicationData());
    return folder;
}

const std::wstring& desktopDirectory() {
    static const std::wstring folder = shellFolder(SystemFolders::desktop());
    return folder;
}

const std::wstring& programFilesDirectory() {
    static const std::wstring folder = computeProgramFilesDirectory();
    return folder;
}

const std::wstring& launcherConfigPath() {
    static const std::wstring path = inLauncherDirectory(L"launcher_config.json");
    return path;
}

std::wstring inLauncherDirectory(const std::wstring& name) {
    return launcherDirectory() + name;
}

std::wstring inConfigDirectory(const std::wstring& name) {
    return configDirectory() + name;
}

std::wstring appDataSubdirectory(const std::wstring& name) {
    return asFolderPath(appDataDirectory() + name);
}

std::wstring targetDirectory(int target) {
    switch (target) {
        case launcher:
            return launcherDirectory();
        case app_loader:
            return appLoaderDirectory();
        case app_game:
            return gameDirectory();
        default:
            return {};
    }
}

}  // namespace Launcher
