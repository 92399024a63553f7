#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

// Replacing a whole file so that no moment leaves it half written: whoever reads it, and
// whatever stops the program or the machine, finds the old content or the new, never an empty
// or cut file. Every file the launcher keeps between runs is written this way.
namespace Launcher {

// Suffix of the temporary file a replacement writes beside its target. A kill before the
// rename leaves it behind; the start-up sweep removes such leftovers.
inline constexpr char kReplaceTemporarySuffix[] = ".replace-tmp";

// Replaces the file at `path` by `bytes`: they are written to `path` + kReplaceTemporarySuffix
// in the same folder, flushed to the disk, and that file is renamed over `path` in one step
// (the folder's entry flushed as well where the system needs it). On any failure, a full disk
// included, the file at `path` is left as it was, the temporary file is removed and the
// system's error is returned; success returns an empty error. Something other than a regular
// file at `path` (a folder, a device) is refused and left alone. One writer per file at a
// time: two replacing the same file at once would share the temporary name.
std::error_code replaceFileDurably(const std::filesystem::path& path, std::string_view bytes);

// The same replacement for content too large to hold in memory, which the caller has written
// (closed, not yet flushed) to `temporary`, a file in the folder of `path` (by convention
// `path` + kReplaceTemporarySuffix, so that the start-up sweep removes what a kill leaves):
// the temporary is flushed to the disk and renamed over `path` in one step, the replaced
// file's permission bits kept where the system has them. On failure `path` is left as it was
// and the temporary removed; something other than a regular file at `path` is refused.
std::error_code moveIntoPlaceDurably(const std::filesystem::path& temporary,
                                     const std::filesystem::path& path);

}  // namespace Launcher
