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

// error "CHECKSUM_MISMATCH": the URL path of the file, the digest the manifest promises and
// the digest of what arrived (lower-case hexadecimal).
EventRecord checksumMismatch(const std::string& path, const std::string& expected,
                             const std::string& computed);

}  // namespace Events

// The digest an item's checksum asks for, computed while the item downloads into its part file
// (see `CUpdateINFO::Item::download`), so that checking it needs no second read of the file.
// An attempt that resumes after bytes this digest has not seen (an earlier run's, or an
// attempt that emptied the file) digests the file's bytes up to there first, once.
class PayloadDigest : public FileWriteObserver {
public:
    // Digests nothing when the item has no usable checksum.
    PayloadDigest(const CUpdateINFO::Item& item, std::wstring partPath);

    void onAttemptStart(std::uint64_t length) override;
    void onWritten(const char* data, std::size_t size) override;

    // The digest of the file at `path` (the part file moved into place), when what this
    // digest saw is that file's content as far as its size tells; "" otherwise (the download
    // found the file already complete, a step failed): the file must then be read. Once only.
    std::string takeHexFor(const std::wstring& path);

private:
    std::wstring partPath_;
    std::unique_ptr<StreamDigest> digest_;
};

// Checks a downloaded item's file against the item's checksum before anything applies it. A
// file whose digest differs is deleted (so no later transfer resumes after its bytes), the
// mismatch is logged and raised as "CHECKSUM_MISMATCH", and the result is INVALID_FILE. A
// checksum that is empty or not in a recognised form checks nothing (logged once per
// process). FAIL_TO_OPEN_FILE when the file cannot be read. With `digest` (may be null), the
// digest computed during the download is used when it covers the file; otherwise the file is
// read.
RESULT_CODE verifyPayload(const CUpdateINFO::Item& item, const std::wstring& localFile,
                          PayloadDigest* digest = nullptr);

}  // namespace Launcher
