/*
 * Checks downloaded update payloads against the checksum their manifest item names. PayloadDigest
 * hashes the bytes as a transfer writes them. When an attempt starts, it re-hashes the partial
 * file if its length differs from what was hashed; it then feeds in each written chunk and, at
 * completion, compares the result and remembers the size that matched. verifyPayload trusts that
 * match while the file still has that size, and otherwise hashes the file from disk. Items without
 * a parseable checksum pass unchecked, which is logged once per process; mismatches are logged and
 * queued as telemetry events.
 */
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
                             const std::string& computed, const std::string& url) {
    EventRecord record;
    record.setEvent(kError, kChecksumMismatch)
        .setText("path", path)
        .setText("expected", expected)
        .setText("computed", computed);
    if (!url.empty()) {
        record.setText("url", url);
    }
    return record;
}

}  // namespace Events

namespace {

// Servers that publish no checksums would otherwise fill the log with one line per file.
void noteUncheckedOnce(const CUpdateINFO::Item& item) {
    // The exchange lets only the first caller on any thread log; every later item without a
    // checksum stays silent.
    static std::atomic<bool> noted{false};
    if (noted.exchange(true)) {
        return;
    }
    Log("checksum not verified (no usable checksum \"%s\") : %s", item.checksum.c_str(),
        item.file.c_str());
}

// The source is the URL the bytes came from, or the file's local path.
void reportMismatch(const CUpdateINFO::Item& item, const ExpectedDigest& expected,
                    const std::string& computed, const std::string& source,
                    const std::string& url) {
    Log("checksum mismatch (%s) expected %s computed %s : %s",
        digestAlgorithmName(expected.algorithm), expected.hex.c_str(), computed.c_str(),
        source.c_str());
    enQueue(Events::checksumMismatch(item.file, expected.hex, computed, url));
}

}  // namespace

PayloadDigest::PayloadDigest(const CUpdateINFO::Item& item, std::wstring partPath)
    : item_(item), partPath_(std::move(partPath)), expected_(parseChecksum(item.checksum)) {
    if (expected_) {
        digest_ = std::make_unique<StreamDigest>(expected_->algorithm);
    }
}

void PayloadDigest::onAttemptStart(std::uint64_t length) {
    // Clearing the earlier match keeps it from vouching for the bytes of a new attempt.
    matchedSize_.reset();
    // If the digest saw 1000 bytes and the file has 1000, hashing simply continues. If the digest
    // saw 1500 but the file was cut to 1000, the digest restarts from the 1000 bytes on disk.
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

RESULT_CODE PayloadDigest::onTransferComplete(const std::string& url) {
    if (!digest_) {
        return SUCCESS;
    }
    const std::uint64_t size = digest_->size();
    // The size is read before finishing, since the reset that follows clears it.
    const std::string computed = digest_->finishHex();
    // Ready for a next attempt, which starts from an empty file.
    digest_->reset();
    if (computed == expected_->hex) {
        matchedSize_ = size;
        return SUCCESS;
    }
    // For a transfer the URL serves both as the logged source and as the event's url field.
    reportMismatch(item_, *expected_, computed, url, url);
    return INVALID_FILE;
}

bool PayloadDigest::vouchesFor(const std::wstring& path) const {
    // A file replaced or cut after its transfer no longer has the matched size, so verifyPayload
    // hashes it again from disk.
    return matchedSize_ && isExistingFile(path) && fileSizeOrZero(path) == *matchedSize_;
}

RESULT_CODE verifyPayload(const CUpdateINFO::Item& item, const std::wstring& localFile,
                          PayloadDigest* digest) {
    const std::optional<ExpectedDigest> expected = parseChecksum(item.checksum);
    if (!expected) {
        noteUncheckedOnce(item);
        return SUCCESS;
    }
    if (digest != nullptr && digest->vouchesFor(localFile)) {
        return SUCCESS;
    }
    const std::string computed = fileDigestHex(localFile, expected->algorithm);
    // An empty digest means the file could not be read.
    if (computed.empty()) {
        Log("Fail to open file %s", WideToUtf8(localFile).c_str());
        return FAIL_TO_OPEN_FILE;
    }
    if (computed == expected->hex) {
        return SUCCESS;
    }
    // The damaged file is removed so that no later step reuses it.
    removeFile(localFile);
    reportMismatch(item, *expected, computed, item.file, std::string());
    return INVALID_FILE;
}

}  // namespace Launcher
