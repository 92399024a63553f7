// What comes back from the portal's routes route and the telemetry endpoint. The routes
// document is stored scrambled for the game and must come back from the scrambled form
// byte for byte; the endpoint's reply to a batch (served over loopback to the real sender)
// decides whether the batch is dropped or kept.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "net/RumSender.h"
#include "support/TestHttpServer.h"
#include "telemetry/EventRecord.h"
#include "telemetry/LogReporter.h"
#include "util/Text.h"

namespace {

struct Endpoint {
    TestSupport::TestHttpServer server;
    std::string answer;
    Endpoint() {
        server.handle("/rum", [this](const TestSupport::RecordedRequest&) {
            return TestSupport::Answer::ok(answer);
        });
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static LauncherFuzz::QuietRun run;
    static Endpoint endpoint;
    static Launcher::LogReporter reporter;
    const std::string body(reinterpret_cast<const char*>(data), size);

    const std::string scrambled = ScrambleText(body);
    if (UnscrambleText(scrambled.data(), scrambled.size()) != body) {
        std::abort();
    }

    endpoint.answer = body;
    reporter.enQueue(Launcher::Events::fileError("fuzz", 0, "reply"), false);
    Launcher::RumSender sender(reporter, [](std::string& url, std::string& key, int& revision) {
        if (revision == 1) {
            return false;
        }
        url = endpoint.server.url("/rum");
        key = "fuzz";
        revision = 1;
        return true;
    });
    sender.runCycle();
    endpoint.server.clearLog();
    return 0;
}
