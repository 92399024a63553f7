/*
 * Builds the per-user folder paths from the configuration. Each path is computed once in a
 * function-local static, so later calls return the same string. The temporary and backup folders
 * are created when first asked for; the others are only named. findFile walks the builders chosen
 * by the search kind and returns the first candidate that the predicate, or pathExists, accepts.
 */
#include "config/UserFolders.h"

#include <vector>

#include "config/Config.h"
#include "fs/FileSystem.h"
#include "fs/StorageLayout.h"
#include "util/Platform.h"
#include "util/Text.h"

namespace Launcher {

namespace {

const std::wstring kSeparator(1, Platform::kPathSeparator);

// A failed creation is ignored: the path is returned and kept either way, and creation is not
// tried again on later calls.
std::wstring createdOnFirstUse(std::wstring folder) {
    createDirectories(folder);
    return folder;
}

using Builder = std::wstring (*)(const std::wstring& name);

// Any kind not listed, including 0, falls to the resource-then-launcher order.
std::vector<Builder> candidateBuilders(int kind) {
    switch (kind) {
        case SEARCH_CONFIG_THEN_LAUNCHER:
            return {&inConfigDirectory, &inLauncherDirectory};
        case SEARCH_RESOURCE:
            return {&inResourceDirectory};
        case SEARCH_CONFIG:
            return {&inConfigDirectory};
        case SEARCH_LAUNCHER:
            return {&inLauncherDirectory};
        default:
            return {&inResourceDirectory, &inLauncherDirectory};
    }
}

}  // namespace

const std::wstring& userDataDirectory() {
    static const std::wstring folder =
        appDataSubdirectory(Utf8ToWide(Config::getInstance().pathId));
    return folder;
}

const std::wstring& resourceDirectory() {
    static const std::wstring folder = userDataDirectory() + L"windows" + kSeparator;
    return folder;
}

const std::wstring& appStorageDirectory() {
    static const std::wstring folder = userDataDirectory() + L"KQ.Storage" + kSeparator;
    return folder;
}

const std::wstring& tempDirectory() {
    static const std::wstring folder = createdOnFirstUse(
        asFolderPath(appDataSubdirectory(L".qztmp") + Config::getInstance().storageName));
    return folder;
}

const std::wstring& backupDirectory() {
    // Calls tempDirectory first, so the temporary folder is created before its backup subfolder.
    static const std::wstring folder = createdOnFirstUse(tempDirectory() + L"backup" + kSeparator);
    return folder;
}

std::wstring inResourceDirectory(const std::wstring& name) {
    return resourceDirectory() + name;
}

std::wstring findFile(const std::wstring& name, int kind, const PathPredicate& accept) {
    for (Builder build : candidateBuilders(kind)) {
        const std::wstring candidate = build(name);
        if (accept ? accept(candidate) : pathExists(candidate)) {
            return candidate;
        }
    }
    return {};
}

}  // namespace Launcher
