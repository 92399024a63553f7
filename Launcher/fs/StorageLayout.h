#pragma once

#include <cstdint>
#include <string>

#include "fs/PathText.h"
#include "util/ResultCode.h"
#include "util/UpdateTarget.h"

// Where the launcher keeps its files, and the file operations the update engine and the
// download layer build on. Folder texts end with exactly one native separator. Each
// accessor computes its text on first use (safe for concurrent first calls) and keeps it
// for the life of the process.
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

// A free numbered name next to `path`: path + suffix (".tmp" when empty) + 00..99. A stale
// file of that name is deleted first; "" for a path of 3 characters or fewer, or when all
// hundred names are taken by folders or files that cannot be deleted.
std::wstring uniquePath(const std::wstring& path, const std::wstring& suffix);
// Deletes what is at `path`, or renames it aside (".deleteNN") when it is in use.
RESULT_CODE releasePath(const std::wstring& path);
// Moves a finished file onto its final path, releasing what was there.
RESULT_CODE moveIntoPlace(const std::wstring& source, const std::wstring& destination);
// Creates `folder` and checks that more than `bytes` bytes are free behind it.
RESULT_CODE ensureFreeSpace(const std::wstring& folder, std::uint64_t bytes);

bool renamePath(const std::wstring& source, const std::wstring& destination);  // "rename"
bool copyFileTo(const std::wstring& source, const std::wstring& destination);  // "copyFile"
// Moves a file or folder, replacing what is at the destination and creating its parents.
bool movePath(const std::wstring& source, const std::wstring& destination);
// Removes a file or a folder with everything in it; nothing there counts as removed.
bool removePath(const std::wstring& path);
// Removes everything inside `folder`, keeping the folder ("directory_iterator").
bool clearDirectory(const std::wstring& folder);
// Writes `length` bytes as the whole file, creating its parent folders. False when
// nothing could be written, including for a length of 0 (an empty file is left).
bool writeFileBytes(const void* data, std::size_t length, const std::wstring& path);

}  // namespace Launcher
