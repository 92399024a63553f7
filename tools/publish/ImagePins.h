#pragma once

#include <filesystem>

#include <rapidjson/document.h>

namespace Publish {

// Pins every in-game image the URL configuration names to the file the CDN tree serves for
// it: "in_game_resource"."image_sha256" gets the image's name and the SHA-256 of that file,
// beside "images", so a launcher that checks signatures can tell the published picture from
// any other. Images without a file in the tree stay unpinned.
void pinImages(rapidjson::Document& urlConfig, const std::filesystem::path& cdn);

}  // namespace Publish
