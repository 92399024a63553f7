#pragma once

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "config/URLConfig.h"
#include "net/RumSender.h"
#include "support/IdleRunHost.h"
#include "support/RumEndpoint.h"
#include "support/TestHttpServer.h"
#include "telemetry/LogReporter.h"

namespace UpdateTest {

// The run as manifests and resources see it: the cancellation pool, the user's cancel and
// the background reload notice.
class FakeRun : public LauncherTest::IdleDownloadRun {
public:
    void postReloadBackground() override { ++backgroundReloads; }

    std::atomic<int> backgroundReloads{0};
};

// Applies a URL configuration document given as JSON text (the test's own: it must parse).
inline void applyUrlConfigText(const std::string& json) {
    rapidjson::Document document;
    document.Parse(json.c_str(), json.size());
    ASSERT_FALSE(document.HasParseError()) << json;
    Launcher::URLConfig::applyUrlConfig(document);
}

// The cdn list of the URL configuration replaced by `bases`, in order.
inline void useCdnBases(const std::vector<std::string>& bases) {
    auto& cdn = Launcher::URLConfig::cdnUrls();
    cdn.clear();
    for (const std::string& base : bases) {
        cdn.add(base, false);
    }
}

// The tracked events the code under test hands to the process's reporter, as the telemetry
// endpoint (a path of the test's server) receives them.
class ReportedEvents {
public:
    explicit ReportedEvents(TestSupport::TestHttpServer& server) : server_(server) {
        server_.answer(kPath, TestSupport::Answer::ok(R"({"statusCode":200})"));
        // Records of earlier tests in this process are not this test's.
        deliverQueued();
        server_.clearLog();
    }

    // The records named `logName` delivered so far (everything queued is sent first).
    std::vector<rapidjson::Document> named(const std::string& logName) {
        deliverQueued();
        std::vector<rapidjson::Document> found;
        for (const std::string& text : server_.rumRecords(kPath)) {
            rapidjson::Document record;
            record.Parse(text.c_str(), text.size());
            if (!record.HasParseError() && record.IsObject() && record.HasMember("LogName") &&
                logName == record["LogName"].GetString()) {
                found.push_back(std::move(record));
            }
        }
        return found;
    }

    // The text field "s@<field>" of a record; "<absent>" when it is missing.
    static std::string text(const rapidjson::Document& record, const std::string& field) {
        const rapidjson::Value& fields = record["~"];
        const std::string name = "s@" + field;
        if (!fields.HasMember(name.c_str()) || !fields[name.c_str()].IsString()) {
            return "<absent>";
        }
        return fields[name.c_str()].GetString();
    }

private:
    static constexpr const char* kPath = "/prod/log";

    // One start and stop of the reporter sends everything queued (the sender's last cycle).
    void deliverQueued() {
        auto& reporter = Launcher::LogReporter::instance();
        Launcher::startRumSender(reporter, LauncherTest::fixedRumEndpoint(server_.url(kPath)));
        reporter.stop();
    }

    TestSupport::TestHttpServer& server_;
};

}  // namespace UpdateTest
