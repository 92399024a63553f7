#pragma once

#include <string>

#include "telemetry/EventRecord.h"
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

// Checks a downloaded item's file against the item's checksum before anything applies it. A
// file whose digest differs is deleted (so no later transfer resumes after its bytes), the
// mismatch is logged and raised as "CHECKSUM_MISMATCH", and the result is INVALID_FILE. A
// checksum that is empty or not in a recognised form checks nothing (logged once per
// process). FAIL_TO_OPEN_FILE when the file cannot be read.
RESULT_CODE verifyPayload(const CUpdateINFO::Item& item, const std::wstring& localFile);

}  // namespace Launcher
