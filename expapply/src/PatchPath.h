#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace expapply {

// Suffix of the files an application writes before moving them into place. No path in a
// patch may have a component ending in it, so a temporary name never meets a real one.
inline constexpr std::string_view kTempSuffix = ".expapply-tmp";

// Whether `path` (UTF-8, '/'-separated, as stored in a patch) names a place inside the target
// folder that both platforms read the same way: relative, no empty, "." or ".." component, no
// backslash, colon or control character, valid UTF-8, no component ending in kTempSuffix.
bool isSafeRelativePath(std::string_view path);

// The native path of a checked patch path under `root`.
std::filesystem::path nativePath(const std::filesystem::path& root, std::string_view path);

// The folder part of a patch path ("" for a file at the top of the target folder).
std::string_view parentOf(std::string_view path);

// A path handed over as wide text: UTF-16 where wchar_t has 16 bits (Windows), UTF-32 where it
// has 32 (Linux). Converted by hand because the standard library would go through the C
// locale on Linux, which cannot hold most names. Throws PatchError (invalid parameter) on
// text that is not valid in its encoding.
std::filesystem::path pathFromWide(std::wstring_view text);

// The inverse, for callers that hand paths to the wide entry points.
std::wstring wideFromPath(const std::filesystem::path& path);

// A path as UTF-8 text, for messages.
std::string pathText(const std::filesystem::path& path);

}  // namespace expapply
