/*
 * Reads and builds the telemetry batch format: two header bytes, then the records, each XORed byte
 * by byte with the scramble key and split by a separator byte that is not XORed. The encoder and
 * decoder mirror each other.
 */
#include "support/RumBatch.h"

#include "deploy/DeploymentSettings.h"

namespace TestSupport {

std::optional<std::vector<std::string>> decodeRumBatch(const std::string& body) {
    if (body.size() < 2 || static_cast<unsigned char>(body[0]) != Deployment::kScrambleKey ||
        static_cast<unsigned char>(body[1]) != 0x01) {
        return std::nullopt;
    }
    std::vector<std::string> records;
    // A header alone decodes as no records, while any byte after it starts a record. So an empty
    // list and a list holding one empty record encode to the same body.
    if (body.size() == 2) {
        return records;
    }
    std::string record;
    for (std::size_t i = 2; i < body.size(); ++i) {
        const auto byte = static_cast<unsigned char>(body[i]);
        // The separator is checked before any XOR, matching the encoder, which writes it unXORed.
        if (byte == Deployment::kRecordSeparator) {
            records.push_back(record);
            record.clear();
        } else {
            // XOR with the same key is its own inverse, so this undoes the encoder's XOR.
            record.push_back(static_cast<char>(byte ^ Deployment::kScrambleKey));
        }
    }
    // The last record has no separator after it, so it is pushed after the loop. A body ending in
    // a separator therefore gives a final empty record.
    records.push_back(record);
    return records;
}

std::string encodeRumBatch(const std::vector<std::string>& records) {
    std::string body{static_cast<char>(Deployment::kScrambleKey), '\x01'};
    for (std::size_t i = 0; i < records.size(); ++i) {
        // The separator goes between records only, never before the first or after the last.
        if (i > 0) {
            body.push_back(static_cast<char>(Deployment::kRecordSeparator));
        }
        for (const char c : records[i]) {
            body.push_back(static_cast<char>(c ^ Deployment::kScrambleKey));
        }
    }
    return body;
}

}  // namespace TestSupport
