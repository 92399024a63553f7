#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fs/FileSystem.h"
#include "net/HttpClient.h"
#include "util/Fallbacks.h"
#include "util/ResultCode.h"

// Downloads over an ordered list of base URLs: each call tries the remote path on one base
// URL after the other (plain concatenation, no separator added) until an attempt's result is
// final, and always leaves the list in its registration order for the next call. Every
// operation blocks the calling thread. The transfers register with the run (when one exists)
// so that cancelling the run ends them; a user cancel also stops the walk over the list.
//
// The lists are the URL configuration's (portal and CDN lists) or a loader's copy of one;
// they have no lock, so two downloads must not walk the same list at the same time.
namespace Launcher {

using BaseUrlList = URLConfig::TFallbacks<std::string>;

// Bounds of one download over its whole walk of the base URLs, for files a server could make
// endless or trickle out for ever.
struct TransferLimits {
    // The most bytes the file may hold; 0 for no bound. A larger announced length, or more
    // bytes arriving, fail the attempt.
    std::uint64_t maxBytes = 0;
    // No attempt runs past this moment and none starts after it.
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

// Caller hooks around each attempt of `downloadToPath`.
struct DownloadHooks {
    TransferLimits limits;
    // At the start of each attempt, before the resume offset is measured and the URL is set.
    std::function<void(CRequestURL& request)> onPrepare;
    // After an attempt that succeeded, while the request still exists.
    std::function<void(CRequestURL& request)> onSuccess;
};

// Sees the bytes of a file download as they reach the file, so that the caller can digest the
// whole file without reading it again.
class FileWriteObserver {
public:
    virtual ~FileWriteObserver() = default;
    // Before each attempt, the stream flushed: the file already holds `length` bytes (what an
    // earlier attempt or run left; 0 after emptying it).
    virtual void onAttemptStart(std::uint64_t length) = 0;
    // Bytes just appended to the file, in file order.
    virtual void onWritten(const char* data, std::size_t size) = 0;
    // The file holds a whole transfer, its last bytes from `url`, of the expected size. A
    // result other than SUCCESS refuses it: the file is emptied and the next base URL tried
    // (the walk's result is this one when none is left).
    virtual RESULT_CODE onTransferComplete(const std::string& url) = 0;
};

// Consumes a downloaded document: (whole body, full URL of the attempt) -> the attempt's
// result; anything but SUCCESS (and the other final results) moves on to the next base URL.
using TextHandler = std::function<RESULT_CODE(const std::string& body, const std::string& url)>;

// Consumes a downloaded document and the companion file fetched beside it: (whole body, full
// URL of the attempt, the companion's body or "" when it could not be fetched) -> the
// attempt's result, as for `TextHandler`.
using PairedTextHandler = std::function<RESULT_CODE(const std::string& body, const std::string& url,
                                                    const std::string& companion)>;

// Turns a remote path template into the path to request.
using RemotePathExpander = std::function<std::string(const std::string& remotePath)>;

// The largest body `downloadText` accepts.
inline constexpr std::size_t kMaxTextBody = 16u * 1024 * 1024;

// A small document into memory, handed to `handler`. An empty, non-2xx or failed answer
// fails the attempt with FAIL_TO_DOWNLOAD_CONFIG, as does a body above kMaxTextBody.
RESULT_CODE downloadText(const std::string& remotePath, BaseUrlList& urls, long timeoutSeconds,
                         const TextHandler& handler);

// As `downloadText`, and each attempt also requests `companionPath` (a document's signature)
// from the same base URL at the same time as the document, with the same time limit, so
// that the document does not wait a round trip more for it. The handler gets both once the
// document has arrived. When the document fails, the companion's transfer is stopped and its
// result dropped before the attempt ends.
RESULT_CODE downloadTextWithCompanion(const std::string& remotePath,
                                      const std::string& companionPath, BaseUrlList& urls,
                                      long timeoutSeconds, const PairedTextHandler& handler);

// Into an open file (opened for appending: "ab"). With `resume` the transfer continues after
// the bytes already in the file; without, the file is emptied first. A non-zero
// `expectedSize` is checked against what the server announces (MISMATCH_FILE_SIZE, next base
// URL) and against what actually arrives: the transfer stops at the first byte beyond it and
// the file is emptied (MISMATCH_FILE_SIZE, next base URL). FAIL_TO_RESUME_DOWNLOAD (no further
// base URL) when the server cannot continue after the file's bytes (416, or the range
// ignored). `observer` (may be null) sees every attempt's start and every byte written, and
// judges each complete file.
RESULT_CODE downloadToFile(const std::string& remotePath, _Util::FilePtr& file, bool resume,
                           std::uint64_t expectedSize, BaseUrlList& urls,
                           FileWriteObserver* observer = nullptr);

// Into a new (or truncated) file at `destination`, with the caller's hooks; the file is
// flushed and closed before returning, whatever the outcome.
RESULT_CODE downloadToPath(const DownloadHooks& hooks, const std::string& remotePath,
                           const std::wstring& destination, BaseUrlList& urls);

// A file kept between runs, fetched only when the server has a newer one: the server's
// Last-Modified time is remembered with the remote path in `destination` + ".cache" and sent
// back as If-Modified-Since. `expand` gives the path to request from `remotePath` (the record
// keeps the unexpanded one). NOT_MODIFIED leaves the destination and its record alone. The
// part file beside the destination never outlives the call.
RESULT_CODE downloadCached(const std::string& remotePath, const std::wstring& destination,
                           BaseUrlList& urls, const RemotePathExpander& expand);

// `downloadCached` of one remote file for several destinations naming it, each with its own
// file and record: one request serves them all. It is conditional only when every
// destination holds the file of the same remembered time; otherwise the whole file is fetched
// and every destination gets it. The results are per destination, in order (INVALID_PARAM
// for a destination too short to touch, or for all when `remotePath` is empty).
//
// `accept` (optional) judges a file for the destination of the given index: the fetched file
// before it is stored there (a refused one is not, INVALID_FILE), and a copy already there
// before the request relies on it (a refused one is fetched whole again). `limits` bound the
// transfer; a transfer that breaks them stores nothing.
using CachedCopyAcceptor = std::function<bool(std::size_t index, const std::wstring& path)>;
std::vector<RESULT_CODE> downloadCachedCopies(const std::string& remotePath,
                                              const std::vector<std::wstring>& destinations,
                                              BaseUrlList& urls, const RemotePathExpander& expand,
                                              const TransferLimits& limits = {},
                                              const CachedCopyAcceptor& accept = {});

// "Thu, 01 Jan 1970 00:00:00 GMT" for 0; "" for a negative time or one past the year 9999.
std::string httpDate(std::int64_t secondsSinceEpoch);

}  // namespace Launcher
