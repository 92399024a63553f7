#pragma once

#include <functional>
#include <string>

// The per-user folders, which depend on the launcher configuration (the launcher's own
// folders are in fs/StorageLayout.h). They read `pathId` and `storageName`, so they must not
// be used before the configuration is loaded; like every path accessor they are computed on
// first use and kept for the life of the process.
namespace Launcher {

// appDataSubdirectory of the configuration's pathId.
const std::wstring& userDataDirectory();
const std::wstring& resourceDirectory();    // userDataDirectory + "windows"
const std::wstring& appStorageDirectory();  // userDataDirectory + "KQ.Storage"
// appDataSubdirectory(".qztmp") + storageName; created on first use.
const std::wstring& tempDirectory();
// tempDirectory + "backup"; created on first use.
const std::wstring& backupDirectory();

std::wstring inResourceDirectory(const std::wstring& name);

// Where findFile looks, in order.
enum FILE_SEARCH : int {
    SEARCH_RESOURCE_THEN_LAUNCHER = 0,  // also any value not listed here
    SEARCH_CONFIG_THEN_LAUNCHER = 1,
    SEARCH_RESOURCE = 2,
    SEARCH_CONFIG = 3,
    SEARCH_LAUNCHER = 4,
};

using PathPredicate = std::function<bool(const std::wstring& path)>;

// The first candidate for `name` in the folders of `kind` that `accept` takes (pathExists
// when empty); "" when none does.
std::wstring findFile(const std::wstring& name, int kind, const PathPredicate& accept = {});

}  // namespace Launcher
