/*
 * Resolves and reads the deployment folder. A path chosen with useDeploymentFolder wins; otherwise
 * the build-time LAUNCHER_DEPLOYMENT_DIR is used if it exists. The file helpers read and write
 * whole files in binary mode and throw runtime_error on failure. The JSON helpers parse a file
 * that must hold an object and pick a string member two levels down.
 */
#include "DeploymentDocument.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "util/JsonInput.h"

namespace Publish {

namespace {

// A function-local static, built on first use; empty means no folder has been chosen.
std::filesystem::path& chosenDeploymentFolder() {
    static std::filesystem::path folder;
    return folder;
}

}  // namespace

std::filesystem::path deploymentFolder() {
    const std::filesystem::path& chosen = chosenDeploymentFolder();
    if (!chosen.empty()) {
        return chosen;
    }
    const std::filesystem::path built = LAUNCHER_DEPLOYMENT_DIR;
    if (!std::filesystem::is_directory(built)) {
        throw std::runtime_error("no deployment folder " + built.string() +
                                 " (the one this tool was built with): give --deployment DIR");
    }
    return built;
}

void useDeploymentFolder(const std::filesystem::path& folder) {
    // Only the presence of the two files is checked. A failed call throws before assigning, so any
    // earlier choice stays.
    if (!std::filesystem::is_regular_file(folder / "url_config.json") ||
        !std::filesystem::is_regular_file(folder / "launcher_config.json")) {
        throw std::runtime_error(folder.string() +
                                 " is not a deployment folder (no url_config.json and "
                                 "launcher_config.json)");
    }
    chosenDeploymentFolder() = folder;
}

std::string readTextFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeTextFile(const std::filesystem::path& path, const std::string& text) {
    // A bare file name lies in the current folder, which exists.
    if (path.has_parent_path()) {
        // Creates every missing level of a nested folder.
        std::filesystem::create_directories(path.parent_path());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // A failed open or write shows up at the flush, so both give this one error.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

rapidjson::Document readJsonFile(const std::filesystem::path& path) {
    const std::string text = readTextFile(path);
    rapidjson::Document document;
    // A document whose top level is an array, number or string is rejected as well.
    if (!Launcher::parseJson(text, document) || !document.IsObject()) {
        throw std::runtime_error(path.string() + " is not a JSON object");
    }
    return document;
}

// A missing section, a section that is not an object, a missing key or a non-string value all give
// "", so callers cannot tell these cases apart. For example {"rum":{"url":5}} gives "".
std::string jsonText(const rapidjson::Value& document, const char* section, const char* key) {
    const auto part = document.FindMember(section);
    if (part == document.MemberEnd() || !part->value.IsObject()) {
        return {};
    }
    const auto value = part->value.FindMember(key);
    if (value == part->value.MemberEnd() || !value->value.IsString()) {
        return {};
    }
    return value->value.GetString();
}

}  // namespace Publish
