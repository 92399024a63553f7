#include "update/ManifestLoader.h"

#include <unordered_map>

#include "config/URLConfig.h"
#include "net/Download.h"

namespace Launcher {

namespace {

// A manifest is a few kilobytes; the limit only bounds a stalled server.
constexpr long kManifestTimeoutSeconds = 30;

using LoaderRegistry = std::unordered_map<UPDATE, _UpdateLoader::Async>;

LoaderRegistry& loaderRegistry() {
    static LoaderRegistry registry(8);
    return registry;
}

}  // namespace

RESULT_CODE CUpdateINFO::loadRemote(URLConfig::TFallbacks<std::string>& baseUrls, UPDATE target) {
    clear();
    const std::string manifestPath = URLConfig::manifestPath(target);
    setCurrentPath(manifestPath);
    // A refused manifest moves on to the next base URL: another server may serve a good one.
    return downloadText(manifestPath, baseUrls, kManifestTimeoutSeconds,
                        [this, target](const std::string& body, const std::string& url) {
                            return acceptManifest(target, body, url);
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
