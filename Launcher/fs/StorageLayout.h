#pragma once

#include <string>

#include "fs/PathText.h"
#include "util/UpdateTarget.h"

// Where the launcher keeps its files: the folders of the launcher, its targets and the
// system. Folder texts end with exactly one native separator. Each accessor computes its
// text on first use (safe for concurrent first calls) and keeps it for the life of the
// process. The file operations on them are in FileOperations.h.
namespace Launcher {

// The running launcher executable, and the folder holding it.
const std::wstring& executablePath();
const std::wstring& launcherDirectory();
const std::wstring& storageDirectory();    // launcher folder + "storage"
const std::wstring& configDirectory();     // storage folder + ".config"
const std::wstring& appLoaderDirectory();  // launcher folder + "Loader"
const std::wstring& gameDirectory();       // launcher folder + "Game"
// The user's application-data and desktop folders; "" when the system cannot say.
const std::wstring& appDataDirectory();
const std::wstring& desktopDirectory();
// The program-files folder without a trailing separator; the 32-bit and 64-bit forms
// give the same text.
const std::wstring& programFilesDirectory();
const std::wstring& launcherConfigPath();  // "launcher_config.json" in the launcher folder

std::wstring inLauncherDirectory(const std::wstring& name);
std::wstring inConfigDirectory(const std::wstring& name);
// appDataDirectory + name, as a folder text.
std::wstring appDataSubdirectory(const std::wstring& name);
// The folder of the target: launcher, app loader or game folder; "" for any other value.
std::wstring targetDirectory(int target);

}  // namespace Launcher
