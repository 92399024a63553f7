#pragma once

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "support/TestHttpServer.h"

namespace DevServer {

// The telemetry endpoint: takes the batches the launcher's reporter POSTs, checks their key
// header, and appends every record to a file as one JSON line.
class RumCollector {
public:
    RumCollector(std::string key, const std::filesystem::path& recordFile);

    TestSupport::Answer receive(const TestSupport::RecordedRequest& request);

private:
    std::string key_;
    std::mutex mutex_;
    std::ofstream records_;
};

}  // namespace DevServer
