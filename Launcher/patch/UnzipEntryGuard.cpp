/*
 * Checks that an archive entry's folder, and the text of a link entry, resolve inside the
 * extraction folder. The constructor fixes the target once as a canonical path with no trailing
 * separator. isInsideTarget and isSafeLinkTarget resolve the on-disk part of a path with
 * weakly_canonical, so links already present are followed. Both then compare the result with
 * isWithin, component by component.
 */
#include "patch/UnzipEntryGuard.h"

#include <system_error>
#include <vector>

#include "fs/FileSystem.h"
#include "fs/PathText.h"
#include "patch/ArchivePolicy.h"

namespace Launcher {

namespace fs = std::filesystem;

namespace {

// The components between separators, without the empty and "." ones.
std::vector<std::string_view> components(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The `<=` lets the component after the final separator be taken. For example, "a//./b/" gives
    // {"a", "b"}, while ".." is kept for the caller to resolve.
    while (start <= text.size()) {
        std::size_t end = start;
        while (end < text.size() && !isPathSeparator(text[end])) {
            ++end;
        }
        std::string_view part = text.substr(start, end - start);
        if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    return parts;
}

// Whether `path` is `base` or below it; both absolute and normal, `base` without a trailing
// separator.
bool isWithin(const fs::path& path, const fs::path& base) {
    auto pathIt = path.begin();
    // The comparison is by component, not by text, so "/opt/gamex" is not taken as lying inside
    // "/opt/game".
    for (auto baseIt = base.begin(); baseIt != base.end(); ++baseIt, ++pathIt) {
        if (pathIt == path.end() || *pathIt != *baseIt) {
            return false;
        }
    }
    return true;
}

}  // namespace

UnzipEntryGuard::UnzipEntryGuard(const std::wstring& targetDirectory) {
    std::error_code error;
    canonicalTarget_ = fs::weakly_canonical(nativePath(targetDirectory), error);
    if (error) {
        canonicalTarget_ = nativePath(targetDirectory).lexically_normal();
    }
    // A trailing separator leaves an empty last component that isWithin would then demand of every
    // path. So "/opt/game/" becomes "/opt/game", while a bare root is kept as it is.
    if (!canonicalTarget_.has_filename() && canonicalTarget_.has_relative_path()) {
        canonicalTarget_ = canonicalTarget_.parent_path();
    }
}

bool UnzipEntryGuard::isInsideTarget(const std::wstring& entryPath) {
    fs::path folder = nativePath(entryPath).parent_path();
    // The cache key is the unresolved folder, so consecutive entries in the same folder skip the
    // disk lookup.
    if (!lastInsideFolder_.empty() && folder == lastInsideFolder_) {
        return true;
    }
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(folder, error);
    if (error || !isWithin(resolved, canonicalTarget_)) {
        return false;
    }
    lastInsideFolder_ = std::move(folder);
    return true;
}

bool UnzipEntryGuard::isSafeLinkTarget(const std::wstring& linkPath, std::string_view linkTarget) {
    if (!ArchivePolicy::isAcceptableLinkText(linkTarget)) {
        return false;
    }
    const std::vector<std::string_view> parts = components(linkTarget);
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(nativePath(linkPath).parent_path(), error);
    if (error) {
        return false;
    }
    for (std::string_view part : parts) {
        // lexically_normal then collapses "..". For example, text "../../x" on a link in target/a
        // yields target/a/../../x, which leads above the target and is refused.
        resolved /= fs::path(std::u8string(part.begin(), part.end()));
    }
    return isWithin(resolved.lexically_normal(), canonicalTarget_);
}

}  // namespace Launcher
