#pragma once

#include <string>
#include <vector>

// Path text rules shared by both targets: '/' and '\' both count as separators.
namespace Launcher {

bool isPathSeparator(wchar_t c);
bool isPathSeparator(char c);

// The text up to and including the last separator before the final character ("" when
// there is none), so a folder path with a trailing separator gives its parent folder.
std::wstring parentPath(const std::wstring& path);
std::string parentPath(const std::string& path);

// The text after that same separator; the whole text when there is none.
std::wstring fileName(const std::wstring& path);
std::string fileName(const std::string& path);

// Whether a name from outside (a server's document) can name a file of a folder without
// leading out of it: not empty, not "." or "..", and free of separators of either system,
// drive and stream colons and NUL.
bool isPlainFileName(const std::string& name);

// Whether `path` begins with `prefix`, comparing A-Z and a-z as equal (the way Windows
// compares file names, applied on both targets).
bool pathStartsWithNoCase(const std::wstring& path, const std::wstring& prefix);

// Whether `path` is too short to touch: a text of three characters or fewer names a drive or
// the root ("C:\", "/") or is what is left of a path that could not be built, and no file
// operation may act on it.
bool tooShortToTouch(const std::wstring& path);

// The text without its trailing separators.
std::wstring withoutTrailingSeparators(const std::wstring& path);
// The text without trailing separators, then one native separator unless it became empty
// (a text of separators only is the root folder and keeps one).
std::wstring asFolderPath(const std::wstring& path);

// "" for an empty folder; otherwise the folder, and for a non-empty name: asFolderPath of
// the folder followed by the name.
std::wstring joinPath(const std::wstring& folder, const std::wstring& name);

// The texts joined with one blank, in order, without quoting.
std::wstring joinArguments(const std::vector<std::wstring>& arguments);

}  // namespace Launcher
