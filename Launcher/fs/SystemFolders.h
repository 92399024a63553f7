#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What the operating system says about where things are. Each query asks afresh; the
// storage layout keeps the answers it needs for the life of the process.
namespace Launcher::SystemFolders {

// The full path of the running executable; "" when it cannot be read.
std::wstring executableFile();
// The user's roaming application-data folder, its desktop folder and the program-files
// folder, as the system gives them (separators not normalised); nothing when the query
// fails.
std::optional<std::wstring> applicationData();
std::optional<std::wstring> desktop();
std::optional<std::wstring> programFiles();
// Bytes available to this user on the volume that holds `folder`; 0 when unknown.
std::uint64_t freeBytes(const std::wstring& folder);

}  // namespace Launcher::SystemFolders
