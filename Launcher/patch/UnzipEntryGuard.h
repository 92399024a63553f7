#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace Launcher {

// Keeps what an archive writes inside the folder it is extracted into. An archive is data
// from the network: an entry named "../x", "/etc/x" or "C:\x", or a link that points out of
// the folder (and files written through it later), would otherwise land anywhere the user
// can write.
class UnzipEntryGuard {
public:
    // `targetDirectory` must exist (the extraction creates it before asking).
    explicit UnzipEntryGuard(const std::wstring& targetDirectory);

    // Whether the entry name (UTF-8, '/' or '\' separated) stays below the target folder:
    // not absolute, no drive or root prefix, no ".." component, no NUL. A file or link must
    // also name something below the target, not the target itself ("", ".", "./").
    static bool isSafeEntryName(std::string_view name, bool isDirectory);

    // Whether the folder that holds `entryPath` lies inside the target folder once existing
    // links on the way are followed.
    bool isInsideTarget(const std::wstring& entryPath);

    // Whether a link at `linkPath` (inside the target, checked with `isInsideTarget`) whose
    // text is `linkTarget` (UTF-8) points inside the target folder. Only relative texts are
    // accepted, and ".." only at their start, so the link keeps pointing inside whatever
    // other links the archive creates later on the way.
    bool isSafeLinkTarget(const std::wstring& linkPath, std::string_view linkTarget);

private:
    std::filesystem::path canonicalTarget_;
    // The last folder found inside; consecutive entries usually share it.
    std::filesystem::path lastInsideFolder_;
};

}  // namespace Launcher
