#pragma once

#include <optional>
#include <string>
#include <vector>

namespace TestSupport {

// The records of one telemetry batch as the endpoint decodes it: two header bytes (the
// scramble key byte, then 0x01), then the records, each XORed with the key and separated by
// the separator byte (not XORed). Empty when the header is wrong.
std::optional<std::vector<std::string>> decodeRumBatch(const std::string& body);

// A batch of `records` as the launcher's reporter posts it, for tests that play the reporter.
std::string encodeRumBatch(const std::vector<std::string>& records);

}  // namespace TestSupport
