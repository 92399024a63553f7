#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/Download.h"
#include "update/ReleaseFile.h"

// Mends files of an installed release from the entries of its published full archive: only
// the listed files' entries are fetched, with HTTP byte ranges (one request per run of
// neighbouring entries), each checked against the list's size and SHA-256 before it replaces
// anything. Files not listed are never touched. A server is trusted for nothing: it must
// answer each range with exactly the asked bytes, and any other answer costs that base URL
// its attempt, not the installation.
namespace Launcher {

// What a fetch is asked to do.
struct EntryFetchRequest {
    // The remote path of the full archive, appended to each base URL as every download does.
    std::string archivePath;
    // The files to fetch (any order); their entries must lie in that archive.
    std::vector<ReleaseFile> files;
    // The folder the paths of `files` are relative to.
    std::wstring targetFolder;
};

enum class EntryFetchOutcome {
    // Every listed file is in place and checked.
    allMended,
    // A server answered a range with the whole archive: fetch the full archive instead
    // (its transfer was stopped at once).
    rangesUnsupported,
    // Every base URL failed for some entry (errors, wrong or short ranges, bytes other than
    // the entries): fetch the full archive instead.
    failed,
    // Every base URL that answered served an entry whose content differs from the list: the
    // list does not describe this archive, fetch the full archive instead.
    listDisagrees,
    // The list itself cannot be fetched from: a path not acceptable or outside the folder,
    // entries that overlap, an unknown method. Nothing was fetched.
    refused,
    // This machine could not take a file (disk full, folder not writable); retrying
    // elsewhere would not help.
    localFailure,
    // The run was cancelled.
    cancelled,
};

// For log lines and results: "all mended", "ranges unsupported", ...
const char* entryFetchOutcomeText(EntryFetchOutcome outcome);

struct EntryFetchResult {
    EntryFetchOutcome outcome = EntryFetchOutcome::failed;
    // Why, when not all mended: the last fault seen.
    std::string reason;
    // The paths put in place, in archive order: also filled when the fetch stopped early,
    // these files are whole and checked.
    std::vector<std::string> mended;
    // Bytes received from servers, of every attempt.
    std::uint64_t bytesFetched = 0;
};

// Receives the bytes received so far (never decreasing), on the calling thread, as they
// arrive.
using FetchProgress = std::function<void(std::uint64_t bytesFetched)>;

// Fetches the request's files as entries of the archive, walking `urls` per run of entries
// as other downloads do (silent hosts skipped, the list left in order). Entries already put
// in place stay when a later base URL takes over the rest of their run. Blocks the calling
// thread; cancellation through the run ends the transfer in flight and the fetch.
EntryFetchResult fetchEntries(const EntryFetchRequest& request, BaseUrlList& urls,
                              const FetchProgress& progress = {});

}  // namespace Launcher
