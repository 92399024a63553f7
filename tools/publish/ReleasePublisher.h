#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace Publish {

struct ReleaseRequest {
    std::filesystem::path cdn;
    // "launcher", "app_loader" or "app_game".
    std::string target;
    std::string version;
    std::filesystem::path release;
    // Earlier version text -> its release folder; one patch each.
    std::map<std::string, std::filesystem::path> previous;
    std::string os = "linux";
    // The machine architecture the launcher detects ("x64" on x86_64).
    std::string arch = "x64";
};

// The CDN-relative path of the target's manifest: the deployment's "updates" template with
// the variables the launcher fills in, without the query.
std::string manifestPath(const std::string& target, const std::string& os, const std::string& arch);

// Writes the full archive, its file list (ReleaseFileList.h), one patch per earlier release and
// the manifest naming them. Returns the URL paths below the CDN tree of the documents a
// launcher needs signed: the file list, then the manifest. Throws std::runtime_error (with a
// message for the user) on inconsistent input.
std::vector<std::string> publishRelease(const ReleaseRequest& request);

}  // namespace Publish
