#pragma once

#include <filesystem>
#include <string>

#include <rapidjson/document.h>

namespace Publish {

// The deployment folder whose documents the tools read (its url_config.json and
// launcher_config.json are what the launcher has compiled in, its trusted_keys.pub the keys
// the launcher accepts): the one given with `useDeploymentFolder`, otherwise the folder this
// build was configured with. Throws std::runtime_error when that folder does not exist (a
// tool copied away from its source tree).
std::filesystem::path deploymentFolder();
// Reads the deployment from `folder` from now on (the tools' --deployment option).
void useDeploymentFolder(const std::filesystem::path& folder);

std::string readTextFile(const std::filesystem::path& path);
void writeTextFile(const std::filesystem::path& path, const std::string& text);

// Parses a JSON file; throws std::runtime_error naming the file when it is not JSON.
rapidjson::Document readJsonFile(const std::filesystem::path& path);

// The text member `key` of object `section` of `document`, "" when absent.
std::string jsonText(const rapidjson::Value& document, const char* section, const char* key);

}  // namespace Publish
