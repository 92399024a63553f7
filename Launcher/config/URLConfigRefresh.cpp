#include "config/URLConfigRefresh.h"

#include <string>

#include <rapidjson/document.h>

#include "config/DocumentSignature.h"
#include "config/URLConfig.h"
#include "fs/FileSystem.h"
#include "fs/StorageLayout.h"
#include "log/Log.h"
#include "util/JsonInput.h"
#include "util/RunHost.h"
#include "util/Text.h"

namespace Launcher::URLConfig {

namespace {

constexpr long kRefreshTimeLimitSeconds = 5;

// The portal's answer, its signature accepted: applied when it is JSON, kept for the next run
// when it names portal base URLs. Any answer ends the walk through the portal list, except
// one whose signature is refused: the next portal base URL may serve the genuine document.
// Its signing time is remembered only once it is saved with its signature: remembered before,
// a save that fails or is cut short would leave a saved copy older than the record.
RESULT_CODE acceptRefreshedDocument(const std::string& route, const std::string& body,
                                    const std::string& signature) {
    rapidjson::Document document;
    if (parseJson(body, document) && applyUrlConfig(document) && saveUrlConfig(body, signature) &&
        !signature.empty()) {
        Signatures::remember(Signatures::documentPath(route), signature);
    }
    return SUCCESS;
}

}  // namespace

RESULT_CODE refreshUrlConfig(const std::function<void()>& whileBusy) {
    RunHost* host = RunHost::current();
    if (host != nullptr) {
        host->setBusyAnimation(true);
    }
    const std::wstring& folder = configDirectory();
    if (!createDirectories(folder)) {
        Log("fail to force directory %s", WideToUtf8(folder).c_str());
        if (host != nullptr) {
            host->setBusyAnimation(false);
        }
        return FAIL_TO_INIT_STORAGE;
    }
    removeLegacySavedCopy();

    const std::string route = urlConfigRoute();
    Signatures::downloadSigned(
        route, tavroUrls(), kRefreshTimeLimitSeconds,
        [&route](const std::string& body, const std::string&, const std::string& signature) {
            return acceptRefreshedDocument(route, body, signature);
        },
        Signatures::RememberTime::byHandler);

    if (whileBusy) {
        whileBusy();
    }
    if (host != nullptr) {
        host->setBusyAnimation(false);
    }
    return SUCCESS;
}

}  // namespace Launcher::URLConfig
