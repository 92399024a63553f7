#include "update/ManifestLoader.h"

#include <unordered_map>

#include "config/DocumentSignature.h"
#include "config/URLConfig.h"
#include "update/Checksum.h"

namespace Launcher {

namespace {

// A manifest is a few kilobytes; the limit only bounds a stalled server.
constexpr long kManifestTimeoutSeconds = 30;

using LoaderRegistry = std::unordered_map<UPDATE, _UpdateLoader::Async>;

LoaderRegistry& loaderRegistry() {
    static LoaderRegistry registry(8);
    return registry;
}

// A signed manifest vouches for its payloads only through their SHA-256 digests: the file of
// the first item that names none, or "" when every item does.
std::string unpinnedItem(const CUpdateINFO& manifest) {
    const auto pinned = [](const CUpdateINFO::Item& item) {
        const auto digest = parseChecksum(item.checksum);
        return digest && digest->algorithm == DigestAlgorithm::Sha256;
    };
    if (!manifest.full.file.empty() && !pinned(manifest.full)) {
        return manifest.full.file;
    }
    for (const auto& [version, item] : manifest.from) {
        if (!pinned(item)) {
            return item.file;
        }
    }
    return std::string();
}

}  // namespace

RESULT_CODE CUpdateINFO::loadRemote(URLConfig::TFallbacks<std::string>& baseUrls, UPDATE target) {
    clear();
    const std::string manifestPath = URLConfig::manifestPath(target);
    setCurrentPath(manifestPath);
    // A refused manifest moves on to the next base URL: another server may serve a good one.
    // Its signature is checked on the bytes as they arrived, before anything reads them; a
    // refused signature counts as a failed download of the manifest.
    return Signatures::downloadSigned(
        manifestPath, baseUrls, kManifestTimeoutSeconds,
        [this, target, &manifestPath](const std::string& body, const std::string& url,
                                      const std::string&) {
            const RESULT_CODE accepted = acceptManifest(target, body, url);
            if (accepted != SUCCESS || !Signatures::enabled()) {
                return accepted;
            }
            const std::string unpinned = unpinnedItem(*this);
            if (!unpinned.empty()) {
                Signatures::reportRefusal(Signatures::documentPath(manifestPath),
                                          url.substr(0, url.size() - manifestPath.size()),
                                          "item without SHA-256 checksum " + unpinned);
                return INVALID_FORMAT;
            }
            return SUCCESS;
        });
}

CUpdateInfoLoader::CUpdateInfoLoader(UPDATE target) : target(target) {}

CUpdateInfoLoader::~CUpdateInfoLoader() = default;

RESULT_CODE CUpdateInfoLoader::start() {
    return SUCCESS;
}

RESULT_CODE CUpdateInfoLoader::getResult() {
    return manifest.loadRemote(URLConfig::cdnUrls(), target);
}

namespace _UpdateLoader {

Async::Async(UPDATE target) : CUpdateInfoLoader(target) {}

Async::~Async() {
    if (thread.joinable()) {
        thread.join();
    }
}

RESULT_CODE Async::start() {
    if (thread.joinable()) {
        return SUCCESS;
    }
    // Entries and position: the copy walks the list exactly as the shared one would.
    baseUrls = URLConfig::cdnUrls();
    result = NOT_COMPLETE;
    thread = std::thread([this] { result = manifest.loadRemote(baseUrls, target); });
    return SUCCESS;
}

RESULT_CODE Async::getResult() {
    if (thread.joinable()) {
        thread.join();
    }
    return result;
}

}  // namespace _UpdateLoader

_UpdateLoader::Async& loaderFor(UPDATE target) {
    return loaderRegistry().try_emplace(target, target).first->second;
}

void clearLoaders() {
    loaderRegistry().clear();
}

void startManifestLoaders() {
    for (const UPDATE target : {launcher, app_loader, app_game}) {
        loaderFor(target).start();
    }
}

}  // namespace Launcher
