#pragma once

#include <filesystem>
#include <map>
#include <string>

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

// Writes the full archive, one patch per earlier release and the manifest naming them.
// Throws std::runtime_error (with a message for the user) on inconsistent input.
void publishRelease(const ReleaseRequest& request);

}  // namespace Publish
