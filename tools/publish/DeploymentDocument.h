#pragma once

#include <filesystem>
#include <string>

#include <rapidjson/document.h>

namespace Publish {

// The folder of the deployment this build was configured for (its url_config.json and
// launcher_config.json are what the launcher has compiled in).
std::filesystem::path deploymentFolder();

std::string readTextFile(const std::filesystem::path& path);
void writeTextFile(const std::filesystem::path& path, const std::string& text);

// Parses a JSON file; throws std::runtime_error naming the file when it is not JSON.
rapidjson::Document readJsonFile(const std::filesystem::path& path);

// The text member `key` of object `section` of `document`, "" when absent.
std::string jsonText(const rapidjson::Value& document, const char* section, const char* key);

}  // namespace Publish
