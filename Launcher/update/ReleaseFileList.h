#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/Download.h"
#include "update/ReleaseFile.h"
#include "update/UpdateInfo.h"
#include "util/ResultCode.h"

// The signed list of a release's files that the publisher writes beside each full archive
// ("full.zip.files.json", named by the manifest's full item as "files"): every regular file of
// the release with its size and SHA-256, and where its entry lies in the full archive.
//
//   {"version":"2.0","archive":"full.zip","archive_size":N,
//    "files":[{"path":"data/a.bin","size":N,"sha256":"<64 hex>","offset":N,
//              "compressed_size":N,"method":8}, ...]}
//
// The list comes from a server and names files of the installation and byte ranges of the
// archive, so everything in it is bounded and checked before any of it is used.
namespace Launcher {

// The longest list accepted: what a text download may bring.
inline constexpr std::size_t kMaxFileListBytes = kMaxTextBody;
// The most files a list may name.
inline constexpr std::size_t kMaxListedFiles = 100000;
// The longest path (bytes of UTF-8) a listed file may have.
inline constexpr std::size_t kMaxListedPathBytes = 1024;

// A parsed and checked file list.
struct ReleaseFileList {
    std::string version;
    // The full archive's file name, beside the list.
    std::string archive;
    std::uint64_t archiveSize = 0;
    // In the list's order.
    std::vector<ReleaseFile> files;
};

// Parses `text` as the file list of the release `expectedVersion` and checks it: at most
// kMaxFileListBytes, kMaxListedFiles entries and kMaxListedPathBytes per path; the version is
// the expected one; every path is one the archive policy accepts for a file, '/' separated with
// no empty, "." or ".." component, and named once (ASCII letter case ignored, as on Windows);
// digests are 64 hexadecimal digits (kept lower-case); the method is 0 (stored, whose data is
// the file) or 8 (deflated); each entry's local header and data lie inside the archive and no
// two entries overlap; a file of 0 bytes carries the digest of empty data. False with the
// reason (for the log) otherwise; `list` is then left empty.
bool parseReleaseFileList(std::string_view text, const std::string& expectedVersion,
                          ReleaseFileList& list, std::string& reason);

// Fetches the file list `manifest` names for its full archive over `urls`, signed like the
// manifests (config/DocumentSignature.h: same key, "file:" rule and signing times), and
// checks it against the manifest: its version, and its archive's name and size when the
// manifest gives them. A list whose signature or content is refused is logged and raised as
// "signature.refused", and the next base URL is asked. INVALID_ITEM when the manifest names no
// list (a release published without one); otherwise the download's result
// (FAIL_TO_DOWNLOAD_CONFIG when no server gave a list with an accepted signature,
// INVALID_FORMAT when the last one was refused for its content). Blocks the calling thread.
RESULT_CODE loadReleaseFileList(const CUpdateINFO& manifest, BaseUrlList& urls,
                                ReleaseFileList& list);

}  // namespace Launcher
