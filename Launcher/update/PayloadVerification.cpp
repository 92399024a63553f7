#include "update/PayloadVerification.h"

#include <atomic>
#include <optional>
#include <utility>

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

PayloadDigest::PayloadDigest(const CUpdateINFO::Item& item, std::wstring partPath)
    : partPath_(std::move(partPath)) {
    if (const std::optional<ExpectedDigest> expected = parseChecksum(item.checksum)) {
        digest_ = std::make_unique<StreamDigest>(expected->algorithm);
    }
}

void PayloadDigest::onAttemptStart(std::uint64_t length) {
    if (!digest_ || digest_->size() == length) {
        return;
    }
    // The file holds bytes this digest did not see, or fewer than it saw: start over from
    // what is there.
    digest_->reset();
    digest_->updateFromFile(partPath_, length);
}

void PayloadDigest::onWritten(const char* data, std::size_t size) {
    if (digest_) {
        digest_->update(data, size);
    }
}

std::string PayloadDigest::takeHexFor(const std::wstring& path) {
    if (!digest_ || !isExistingFile(path) || digest_->size() != fileSizeOrZero(path)) {
        return {};
    }
    std::string hex = digest_->finishHex();
    digest_.reset();
    return hex;
}

RESULT_CODE verifyPayload(const CUpdateINFO::Item& item, const std::wstring& localFile,
                          PayloadDigest* digest) {
    const std::optional<ExpectedDigest> expected = parseChecksum(item.checksum);
    if (!expected) {
        noteUncheckedOnce(item);
        return SUCCESS;
    }
    std::string computed = digest != nullptr ? digest->takeHexFor(localFile) : std::string();
    if (computed.empty()) {
        computed = fileDigestHex(localFile, expected->algorithm);
    }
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
