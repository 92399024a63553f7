/*
 * Checks each telemetry request in a fixed order: method, then the x-api-key header against the
 * configured key, then batch decoding. The first failure is answered with 405, 403 or 400 and a
 * small JSON body. On success every decoded record is appended as its own line and the answer is
 * 200.
 */
#include "RumCollector.h"

#include <stdexcept>

#include "support/RumBatch.h"

namespace DevServer {

namespace {

TestSupport::Answer jsonAnswer(int status, const std::string& body) {
    TestSupport::Answer answer = TestSupport::Answer::withStatus(status, body);
    answer.contentType = "application/json";
    return answer;
}

}  // namespace

RumCollector::RumCollector(std::string key, const std::filesystem::path& recordFile)
    : key_(std::move(key)), records_(recordFile, std::ios::binary | std::ios::app) {
    // Opened for appending in binary mode, so earlier records stay, and a file that cannot be
    // opened fails construction.
    if (!records_) {
        throw std::runtime_error("cannot open " + recordFile.string());
    }
}

TestSupport::Answer RumCollector::receive(const TestSupport::RecordedRequest& request) {
    if (request.method != "POST") {
        return jsonAnswer(405, R"({"statusCode":405})");
    }
    if (request.header("x-api-key") != key_) {
        return jsonAnswer(403, R"({"statusCode":403})");
    }
    const auto records = TestSupport::decodeRumBatch(request.body);
    if (!records) {
        return jsonAnswer(400, R"({"statusCode":400})");
    }
    // Handlers may run on several worker threads, and the lock keeps the lines of concurrent
    // batches from interleaving.
    std::lock_guard<std::mutex> guard(mutex_);
    for (const std::string& record : *records) {
        records_ << record << '\n';
    }
    records_.flush();
    return jsonAnswer(200, R"({"statusCode":200})");
}

}  // namespace DevServer
