#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/Download.h"
#include "telemetry/EventRecord.h"
#include "update/Checksum.h"
#include "update/UpdateInfo.h"
#include "util/ResultCode.h"

namespace Launcher {

namespace Events {

inline constexpr char kChecksumMismatch[] = "CHECKSUM_MISMATCH";

// error "CHECKSUM_MISMATCH": the URL path of the file, the digest the manifest promises, the
// digest of what arrived (lower-case hexadecimal) and, for a file just transferred, the URL
// it came from ("" leaves the field out).
EventRecord checksumMismatch(const std::string& path, const std::string& expected,
                             const std::string& computed, const std::string& url = {});

}  // namespace Events

// The digest an item's checksum asks for, computed while the item downloads into its part file
// (see `CUpdateINFO::Item::download`), so that checking it needs no second read of the file.
// An attempt that resumes after bytes this digest has not seen (an earlier run's, or an
// attempt that emptied the file) digests the file's bytes up to there first, once. Each
// complete transfer is checked before the download ends, so a server that sends other bytes
// than the manifest promises gives way to the next base URL.
class PayloadDigest : public FileWriteObserver {
public:
    // Digests nothing when the item has no usable checksum.
    PayloadDigest(const CUpdateINFO::Item& item, std::wstring partPath);

    void onAttemptStart(std::uint64_t length) override;
    void onWritten(const char* data, std::size_t size) override;
    // A digest that differs is logged and raised as "CHECKSUM_MISMATCH" with the URL, and
    // refuses the file (INVALID_FILE).
    RESULT_CODE onTransferComplete(const std::string& url) override;

    // The file at `path` (the part file moved into place) is the one whose digest matched: its
    // size is the size checked.
    bool vouchesFor(const std::wstring& path) const;

private:
    const CUpdateINFO::Item& item_;
    std::wstring partPath_;
    std::optional<ExpectedDigest> expected_;
    std::unique_ptr<StreamDigest> digest_;
    // The size of the last transfer whose digest matched.
    std::optional<std::uint64_t> matchedSize_;
};

// Checks a downloaded item's file against the item's checksum before anything applies it. A
// file whose digest differs is deleted (so no later transfer resumes after its bytes), the
// mismatch is logged and raised as "CHECKSUM_MISMATCH", and the result is INVALID_FILE. A
// checksum that is empty or not in a recognised form checks nothing (logged once per
// process). FAIL_TO_OPEN_FILE when the file cannot be read. With `digest` (may be null), a
// file it already found matching is not read again; otherwise the file is read.
RESULT_CODE verifyPayload(const CUpdateINFO::Item& item, const std::wstring& localFile,
                          PayloadDigest* digest = nullptr);

}  // namespace Launcher
