/*
 * Publishes one release of a target into a local CDN tree. The request is checked first. The
 * manifest's location comes from the deployment's "updates" URL template, filled with the same
 * variables the launcher derives from its configuration. A version folder created beside the
 * manifest receives the full archive, its file list and one patch per earlier version, and the
 * manifest naming them is written last. Any failure after the folder is created removes the whole
 * folder and rethrows. On success the caller gets the URL paths of the file list and the manifest.
 */
#include "ReleasePublisher.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <vector>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "DeploymentDocument.h"
#include "FileDigest.h"
#include "PatchBuild.h"
#include "ReleaseFileList.h"
#include "ReleaseZip.h"

namespace Publish {

namespace {

namespace fs = std::filesystem;

// The full archive's name inside every version folder; the file list and the manifest's "full"
// item both derive from it.
constexpr char kFullArchiveName[] = "full.zip";

// The search resumes after the inserted text, so a replacement that contains `from` is not
// expanded again.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// The architecture texts as the launcher derives them from its configuration: the configured
// "arch" as it stands, and the app loader architecture, which is the machine's unless the
// configuration names one ("unified" or nothing means the machine's).
struct ArchTexts {
    std::string configured;
    std::string appLoader;
};

// Reads launcher_config.json on every call. Example: configured "unified" on an "x64" machine
// gives configured "unified" and appLoader "x64".
ArchTexts archTexts(const std::string& machineArch) {
    const auto config = readJsonFile(deploymentFolder() / "launcher_config.json");
    ArchTexts texts;
    texts.configured = jsonText(config, "config", "arch");
    texts.appLoader = texts.configured;
    if (texts.appLoader.empty() || texts.appLoader == "unified" || texts.appLoader == "UNIFIED") {
        texts.appLoader = machineArch;
    }
    return texts;
}

std::string clientId() {
    const auto config = readJsonFile(deploymentFolder() / "launcher_config.json");
    return jsonText(config, "config", "clientId");
}

// One published file as a manifest item; `type` points at the literal the caller passes ("zip" or
// "rtp").
struct PublishedFile {
    std::string name;
    uint64_t size = 0;
    std::string checksum;
    const char* type = "zip";
    // The file list beside a full archive, relative like `name`; "" for a patch.
    std::string files;
};

// The stop flag is never set, so the whole file is digested into `checksum`.
PublishedFile describe(const fs::path& file, const char* type) {
    std::vector<uint8_t> buffer(1 << 20);
    std::atomic<bool> stop{false};
    PublishedFile published;
    published.name = file.filename().string();
    published.size = fs::file_size(file);
    published.checksum = expapply::toHex(expapply::digestOfFile(file, buffer, {}, stop));
    published.type = type;
    return published;
}

void writeItem(rapidjson::PrettyWriter<rapidjson::StringBuffer>& writer,
               const PublishedFile& file) {
    writer.StartObject();
    writer.Key("file");
    writer.String(file.name.c_str());
    writer.Key("size");
    writer.Uint64(file.size);
    writer.Key("type");
    writer.String(file.type);
    writer.Key("checksum");
    writer.String(file.checksum.c_str());
    // Only the full archive carries "files"; patches leave it empty and the key is omitted.
    if (!file.files.empty()) {
        writer.Key("files");
        writer.String(file.files.c_str());
    }
    writer.EndObject();
}

std::string manifestText(const ReleaseRequest& request, const ArchTexts& arch,
                         const PublishedFile& full,
                         const std::map<std::string, PublishedFile>& patches) {
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("type");
    writer.String("zip");
    writer.Key("update");
    writer.StartObject();
    writer.Key("name");
    writer.String(request.target.c_str());
    writer.Key("version");
    writer.String(request.version.c_str());
    writer.Key("path");
    // Written as a literal template; unlike the "updates" path, its variables are not filled here.
    writer.String("{{currentPath}}/{{version}}");
    writer.Key("arch");
    // Only the app loader's manifest gets the resolved app loader architecture; the other targets
    // get the configured text as it stands, which may be "unified" or empty.
    writer.String((request.target == "app_loader" ? arch.appLoader : arch.configured).c_str());
    writer.Key("full");
    writeItem(writer, full);
    writer.Key("from");
    writer.StartObject();
    // The std::map orders "from" by version text, so "1.10" comes before "1.9".
    for (const auto& [version, patch] : patches) {
        writer.Key(version.c_str());
        writeItem(writer, patch);
    }
    writer.EndObject();
    writer.EndObject();
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

void checkRequest(const ReleaseRequest& request) {
    if (request.target != "launcher" && request.target != "app_loader" &&
        request.target != "app_game") {
        throw std::runtime_error("unknown target \"" + request.target +
                                 "\" (launcher, app_loader or app_game)");
    }
    // The version becomes a folder name and part of the patch names, so it must not be empty and
    // must not contain a path separator.
    if (request.version.empty() || request.version.find('/') != std::string::npos) {
        throw std::runtime_error("the version must be a non-empty text without '/'");
    }
    if (!fs::is_directory(request.release)) {
        throw std::runtime_error("release folder " + request.release.string() + " is missing");
    }
    for (const auto& [version, folder] : request.previous) {
        if (version == request.version) {
            // A version cannot be patched from itself.
            throw std::runtime_error("--previous names the version being published, " + version);
        }
        if (!fs::is_directory(folder)) {
            throw std::runtime_error("release folder " + folder.string() + " of version " +
                                     version + " is missing");
        }
    }
    if (request.cdn.empty()) {
        throw std::runtime_error("--cdn is missing");
    }
}

// "/a/b/c.json" -> "/a/b".
std::string parentUrlPath(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

}  // namespace

std::string manifestPath(const std::string& target, const std::string& os,
                         const std::string& arch) {
    const auto urlConfig = readJsonFile(deploymentFolder() / "url_config.json");
    std::string path = jsonText(urlConfig, "updates", target.c_str());
    if (path.empty()) {
        throw std::runtime_error("the deployment has no \"updates\" path for " + target);
    }
    // The query is cut before substitution, so variables that appear only in the query are never
    // checked.
    path = path.substr(0, path.find('?'));
    const ArchTexts texts = archTexts(arch);
    replaceAll(path, "{{os}}", os);
    replaceAll(path, "{{architecture}}", texts.configured);
    replaceAll(path, "{{appLoaderArch}}", texts.appLoader);
    replaceAll(path, "{{clientId}}", clientId());
    // Any "{{" still present after the four substitutions is an unknown variable, and the path is
    // refused.
    if (path.find("{{") != std::string::npos) {
        throw std::runtime_error("the \"updates\" path " + path + " has variables left");
    }
    return path;
}

std::vector<std::string> publishRelease(const ReleaseRequest& request) {
    checkRequest(request);
    const std::string relative = manifestPath(request.target, request.os, request.arch);
    // relative_path drops the leading '/', so "/u/linux/launcher.json" lands at
    // cdn/u/linux/launcher.json instead of replacing cdn.
    const fs::path manifest = request.cdn / fs::path(relative).relative_path();
    const fs::path releaseFolder = manifest.parent_path() / request.version;
    // An existing version folder is never overwritten or merged into.
    if (fs::exists(releaseFolder)) {
        throw std::runtime_error(request.target + " version " + request.version +
                                 " is already published (" + releaseFolder.string() + ")");
    }
    fs::create_directories(releaseFolder);
    try {
        // The file list reads the archive back, so it must follow writeReleaseZip, and describe
        // must follow both.
        writeReleaseZip(request.release, releaseFolder / kFullArchiveName);
        writeReleaseFileList(request.release, releaseFolder / kFullArchiveName, request.version);
        PublishedFile full = describe(releaseFolder / kFullArchiveName, "zip");
        full.files = full.name + kFileListSuffix;
        std::map<std::string, PublishedFile> patches;
        for (const auto& [version, folder] : request.previous) {
            // For example, version "1.2" gives "from-1.2.patch".
            const fs::path patch = releaseFolder / ("from-" + version + ".patch");
            expapply::buildPatch(folder, request.release, patch, expapply::BuildOptions{});
            patches[version] = describe(patch, "rtp");
        }
        // Written only after every file it names exists.
        writeTextFile(manifest, manifestText(request, archTexts(request.arch), full, patches));
        std::printf("%s %s: %s\n", request.target.c_str(), request.version.c_str(),
                    manifest.c_str());
    } catch (...) {
        // Removes the partial version folder so that a retry does not hit "already published".
        fs::remove_all(releaseFolder);
        throw;
    }
    // Example: relative "/u/linux/launcher.json" and version "1.3" give "/u/linux/1.3/"; the
    // returned order is the file list, then the manifest.
    const std::string releasePath = parentUrlPath(relative) + "/" + request.version + "/";
    return {releasePath + kFullArchiveName + kFileListSuffix, relative};
}

}  // namespace Publish
