/*
 * Records a SHA-256 digest for each in-game image of a URL configuration document, read from the
 * file the CDN tree holds at the image's path. Entries that are not strings, or that have no
 * regular file, are skipped. The result replaces any earlier "image_sha256" object.
 */
#include "ImagePins.h"

#include <atomic>
#include <string>
#include <vector>

#include "FileDigest.h"

namespace Publish {

void pinImages(rapidjson::Document& urlConfig, const std::filesystem::path& cdn) {
    if (!urlConfig.IsObject() || !urlConfig.HasMember("in_game_resource")) {
        return;
    }
    rapidjson::Value& resources = urlConfig["in_game_resource"];
    if (!resources.IsObject() || !resources.HasMember("images") ||
        !resources["images"].IsObject()) {
        return;
    }
    auto& allocator = urlConfig.GetAllocator();
    rapidjson::Value pins(rapidjson::kObjectType);
    // One 64 KiB buffer is reused for the digest of every file.
    std::vector<uint8_t> buffer(64 * 1024);
    const std::atomic<bool> never{false};
    for (const auto& image : resources["images"].GetObject()) {
        if (!image.value.IsString()) {
            continue;
        }
        std::string path = image.value.GetString();
        // The query is cut off and relative_path drops the leading "/", so the path resolves below
        // `cdn` rather than as an absolute path.
        path = path.substr(0, path.find('?'));
        const std::filesystem::path file = cdn / std::filesystem::path(path).relative_path();
        if (!std::filesystem::is_regular_file(file)) {
            continue;
        }
        const std::string digest = expapply::toHex(expapply::digestOfFile(file, buffer, {}, never));
        pins.AddMember(rapidjson::Value(image.name, allocator),
                       rapidjson::Value(digest.c_str(), allocator), allocator);
    }
    // Removing first keeps a rerun from leaving two "image_sha256" members, since rapidjson's
    // AddMember does not replace an existing one.
    resources.RemoveMember("image_sha256");
    resources.AddMember("image_sha256", pins, allocator);
}

}  // namespace Publish
