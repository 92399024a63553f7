#include "update/InGameResources.h"

#include "config/DocumentSignature.h"
#include "config/URLConfig.h"
#include "config/UrlTemplate.h"
#include "config/UserFolders.h"
#include "fs/FileOperations.h"
#include "fs/PathText.h"
#include "log/Log.h"
#include "net/Download.h"
#include "util/RunHost.h"
#include "util/Text.h"

namespace Launcher {

namespace {

constexpr const char* kRoutesPath = "/v1.4/routes/vesk?clientid={{clientId}}&_={{timestamp}}";
constexpr long kRoutesTimeoutSeconds = 5;
// The window's background picture: a fresh copy is shown at once.
constexpr const char* kBackgroundImage = "Launcher_bg.bmp";

void refreshImages() {
    for (const auto& [name, remotePath] : URLConfig::inGameImages()) {
        // The transfers after a cancel would only delay the end of the run.
        if (isCancelRequested()) {
            return;
        }
        if (!isPlainFileName(name)) {
            Log("skip image with invalid file name : %s", name.c_str());
            continue;
        }
        const RESULT_CODE result =
            downloadCached(remotePath, inResourceDirectory(Utf8ToWide(name)), URLConfig::cdnUrls(),
                           [](const std::string& path) { return expandedCopy(path.c_str()); });
        if (result == SUCCESS && name == kBackgroundImage) {
            if (RunHost* host = RunHost::current()) {
                host->postReloadBackground();
            }
        }
    }
}

void refreshRoutes() {
    // The launcher never reads the document back; the game does, in its scrambled form. A
    // document whose signature is refused is not stored (the old one stays) and the next
    // portal base URL is asked.
    const std::string path = expandedCopy(kRoutesPath);
    downloadText(path, URLConfig::tavroUrls(), kRoutesTimeoutSeconds,
                 [&path](const std::string& body, const std::string& url) {
                     if (!Signatures::acceptFetched(path, url, body, kRoutesTimeoutSeconds)) {
                         return FAIL_TO_DOWNLOAD_CONFIG;
                     }
                     const std::string scrambled = ScrambleText(body);
                     writeFileBytes(scrambled.data(), scrambled.size(),
                                    inResourceDirectory(L"routes.json"));
                     return SUCCESS;
                 });
}

}  // namespace

RESULT_CODE requestInGameResources() {
    refreshImages();
    if (!isCancelRequested()) {
        refreshRoutes();
    }
    return SUCCESS;
}

}  // namespace Launcher
