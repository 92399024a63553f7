// The URL configuration in its three forms: the document compiled into the program, the
// scrambled copy saved by an earlier run, and the portal's answer (served over loopback to
// the real refresh, which also saves it). The first input byte picks the form.
#include <cstdint>
#include <filesystem>
#include <string>

#include "FuzzSupport.h"
#include "config/DocumentSignature.h"
#include "config/URLConfig.h"
#include "config/URLConfigRefresh.h"
#include "config/UrlTemplate.h"
#include "fs/StorageLayout.h"
#include "support/TestHttpServer.h"
#include "util/Text.h"

namespace {

using namespace Launcher::URLConfig;

// A compiled-in document that is valid and older than any saved copy with a time stamp.
constexpr char kCompiledDocument[] =
    R"({"scheme_version":"v1.4","time_stamp":1,"urls":{"tavro":"http://127.0.0.1:9/"}})";

struct Portal {
    TestSupport::TestHttpServer server;
    std::string answer;
    Portal() {
        server.handle(Launcher::expandedCopy("/{{schemeVersion}}/plx/launcher"),
                      [this](const TestSupport::RecordedRequest&) {
                          return TestSupport::Answer::ok(answer);
                      });
    }
};

void resetConfiguration() {
    tavroUrls().clear();
    cdnUrls().clear();
    inGameImages().clear();
    RumSettings& rum = rumSettings();
    std::lock_guard<std::mutex> guard(rum.lock);
    rum.url.clear();
    rum.key.clear();
    rum.isEnabled = false;
    rum.section.clear();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // As a run's start-up does: the saved copies are checked against the deployment's keys.
    Launcher::Signatures::useDeploymentKeys();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    static LauncherFuzz::QuietRun run;
    static Portal portal;
    const std::string document(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::filesystem::path saved = Launcher::inConfigDirectory(L"url_config.json");
    std::error_code error;
    std::filesystem::remove(saved, error);
    resetConfiguration();

    switch (data[0] % 3) {
        case 0:
            run.urlConfigText = document;
            loadUrlConfig();
            break;
        case 1:
            run.urlConfigText = kCompiledDocument;
            std::filesystem::create_directories(saved.parent_path(), error);
            LauncherFuzz::writeFile(saved, document);
            loadUrlConfig();
            break;
        default:
            run.urlConfigText = kCompiledDocument;
            loadUrlConfig();
            tavroUrls().clear();
            tavroUrls().add(portal.server.baseUrl(), false);
            portal.answer = document;
            refreshUrlConfig();
            portal.server.clearLog();
            // What the next run makes of the copy the refresh saved.
            resetConfiguration();
            loadUrlConfig();
            break;
    }
    for (Launcher::UPDATE target : {Launcher::launcher, Launcher::app_loader, Launcher::app_game}) {
        (void)manifestPath(target);
    }
    std::string url;
    std::string key;
    int revision = 0;
    (void)rumEndpoint(url, key, revision);
    LauncherFuzz::dropQueuedEvents();
    return 0;
}
