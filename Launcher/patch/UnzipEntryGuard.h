#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace Launcher {

// Keeps what an archive writes inside the folder it is extracted into, on the disk as it is:
// which names and link texts are acceptable is `ArchivePolicy`'s to say (the whole archive is
// judged by it before extraction); this guard also follows the links that were on the disk
// before, so nothing is written through one out of the folder.
class UnzipEntryGuard {
public:
    // `targetDirectory` must exist (the extraction creates it before asking).
    explicit UnzipEntryGuard(const std::wstring& targetDirectory);

    // Whether the folder that holds `entryPath` lies inside the target folder once existing
    // links on the way are followed.
    bool isInsideTarget(const std::wstring& entryPath);

    // Whether a link at `linkPath` (inside the target, checked with `isInsideTarget`) whose
    // text is `linkTarget` (UTF-8) points inside the target folder: a text `ArchivePolicy`
    // accepts, followed from where the link really is on the disk.
    bool isSafeLinkTarget(const std::wstring& linkPath, std::string_view linkTarget);

private:
    std::filesystem::path canonicalTarget_;
    // The last folder found inside; consecutive entries usually share it.
    std::filesystem::path lastInsideFolder_;
};

}  // namespace Launcher
