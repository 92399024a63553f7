#include "update/PayloadVerification.h"

#include <atomic>
#include <optional>

#include "fs/FileSystem.h"
#include "log/Log.h"
#include "telemetry/LogReporter.h"
#include "update/Checksum.h"
#include "util/Text.h"

namespace Launcher {

namespace Events {

EventRecord checksumMismatch(const std::string& path, const std::string& expected,
                             const std::string& computed) {
    EventRecord record;
    record.setEvent(kError, kChecksumMismatch)
        .setText("path", path)
        .setText("expected", expected)
        .setText("computed", computed);
    return record;
}

}  // namespace Events

namespace {

// Servers that publish no checksums would otherwise fill the log with one line per file.
void noteUncheckedOnce(const CUpdateINFO::Item& item) {
    static std::atomic<bool> noted{false};
    if (noted.exchange(true)) {
        return;
    }
    Log("checksum not verified (no usable checksum \"%s\") : %s", item.checksum.c_str(),
        item.file.c_str());
}

}  // namespace

RESULT_CODE verifyPayload(const CUpdateINFO::Item& item, const std::wstring& localFile) {
    const std::optional<ExpectedDigest> expected = parseChecksum(item.checksum);
    if (!expected) {
        noteUncheckedOnce(item);
        return SUCCESS;
    }
    const std::string computed = fileDigestHex(localFile, expected->algorithm);
    if (computed.empty()) {
        Log("Fail to open file %s", WideToUtf8(localFile).c_str());
        return FAIL_TO_OPEN_FILE;
    }
    if (computed == expected->hex) {
        return SUCCESS;
    }
    Log("checksum mismatch (%s) expected %s computed %s : %s",
        digestAlgorithmName(expected->algorithm), expected->hex.c_str(), computed.c_str(),
        item.file.c_str());
    removeFile(localFile);
    enQueue(Events::checksumMismatch(item.file, expected->hex, computed));
    return INVALID_FILE;
}

}  // namespace Launcher
