/*
 * Fetches listed files as entries of a remote zip archive, one run of neighbouring entries at a
 * time. fetchEntries checks the list, cuts it into runs and, for each run, hands a RunFetch to
 * walkBaseUrls. Each attempt builds an EntryStream over the entries still pending and feeds it the
 * bytes of one or two ranges. Every RunFetch writes into the caller's one EntryFetchResult, so
 * mended paths and byte counts add up across runs and attempts. The first run that leaves an entry
 * pending decides the outcome and ends the loop.
 */
#include "update/EntryFetch.h"

#include <optional>

#include "log/Log.h"
#include "net/BaseUrlWalk.h"
#include "net/RangeFetch.h"
#include "update/EntryRuns.h"
#include "update/EntryStream.h"
#include "util/RunHost.h"
#include "util/Text.h"

namespace Launcher {

namespace {

// Ranges one attempt may take for its entries: the run, then the rest of an entry whose
// extra field was longer than the slack. A server that needs more is not sending the entries.
constexpr int kMaxPiecesPerAttempt = 2;

// How one attempt at one base URL ended.
enum class AttemptEnd { mended, rangesIgnored, contentMismatch, localFailure, cancelled, other };

// The attempts of one run over the base URLs.
class RunFetch {
public:
    // `folder` and `progress` are held by reference, so they must outlive the RunFetch;
    // fetchEntries keeps both alive for the whole walk.
    RunFetch(std::vector<ReleaseFile> files, const std::filesystem::path& folder,
             EntryFetchResult& result, const FetchProgress& progress)
        : pending_(std::move(files)), folder_(folder), result_(result), progress_(progress) {}

    // One attempt on `url`, for the entries not yet in place. Its result ends the walk when
    // another base URL could not do better.
    RESULT_CODE attempt(const std::string& url, SilenceBudget& silence) {
        // Every attempt is counted, so that outcome can tell whether every base URL disagreed with
        // the list.
        ++attempts_;
        last_ = attemptOnce(url, silence);
        if (last_ == AttemptEnd::contentMismatch) {
            ++mismatches_;
        }
        switch (last_) {
            case AttemptEnd::mended:
                return SUCCESS;
            case AttemptEnd::cancelled:
                return USERCANCELED;
            // Another copy of the site is the same server software, and this machine's disk
            // stays the same: the walk ends.
            case AttemptEnd::rangesIgnored:
            case AttemptEnd::localFailure:
                return FAIL_TO_RESUME_DOWNLOAD;
            case AttemptEnd::contentMismatch:
            case AttemptEnd::other:
                break;
        }
        return FAIL_TO_DOWNLOAD;
    }

    // The outcome of the run after the walk; none when every entry is in place.
    std::optional<EntryFetchOutcome> outcome(RESULT_CODE walk) const {
        // Pending entries are looked at first: a walk that ended on a failure code still counts as
        // done when every entry got into place.
        if (pending_.empty()) {
            return std::nullopt;
        }
        // A cancellation can show up in the walk's code or in the last attempt's end, and either
        // one wins over any other fault.
        if (walk == USERCANCELED || last_ == AttemptEnd::cancelled) {
            return EntryFetchOutcome::cancelled;
        }
        if (last_ == AttemptEnd::rangesIgnored) {
            return EntryFetchOutcome::rangesUnsupported;
        }
        if (last_ == AttemptEnd::localFailure) {
            return EntryFetchOutcome::localFailure;
        }
        // Every attempt must have been a mismatch. Three attempts with two mismatches and one
        // network error give failed, and so does a walk with no attempt at all.
        if (attempts_ != 0 && mismatches_ == attempts_) {
            return EntryFetchOutcome::listDisagrees;
        }
        return EntryFetchOutcome::failed;
    }

    const std::string& reason() const { return reason_; }

private:
    AttemptEnd attemptOnce(const std::string& url, SilenceBudget& silence) {
        // The stream is built fresh for each attempt and covers only the pending entries, so a
        // later base URL starts at the first unfinished header and does not fetch mended files
        // again.
        EntryStream stream(pending_, folder_);
        ByteRange range = runRange(pending_);
        RangeAnswer answer = RangeAnswer::complete;
        // The first piece is the run's range. A second piece is asked only when that range arrived
        // whole but the last entry's name and extra field ran past kExtraFieldSlack; remaining()
        // then ends at that entry's data end.
        for (int piece = 0; piece < kMaxPiecesPerAttempt; ++piece) {
            // Bytes count in bytesFetched even when the attempt fails later, and progress is
            // reported before the stream sees them.
            answer = fetchRange(url, silence, range, [&](const char* data, std::size_t size) {
                result_.bytesFetched += size;
                if (progress_) {
                    progress_(result_.bytesFetched);
                }
                return stream.consume(data, size);
            });
            if (answer != RangeAnswer::complete || stream.finished()) {
                break;
            }
            range = stream.remaining();
            Log("entry of %s has a long header : range %llu-%llu asked as well",
                stream.unfinished().back().path.c_str(),
                static_cast<unsigned long long>(range.first),
                static_cast<unsigned long long>(range.last));
        }
        // Files mended before a failure are kept, and pending_ shrinks to the unfinished entries
        // for the next base URL.
        for (const ReleaseFile& file : stream.mended()) {
            result_.mended.push_back(file.path);
        }
        pending_ = stream.unfinished();
        if (stream.finished()) {
            return AttemptEnd::mended;
        }
        if (answer == RangeAnswer::cancelled || isCancelRequested()) {
            reason_ = "cancelled";
            return AttemptEnd::cancelled;
        }
        if (answer == RangeAnswer::rangeIgnored) {
            reason_ = "ranges not supported by " + url;
            return AttemptEnd::rangesIgnored;
        }
        // Only the contentMismatch and localFailure faults get their own end. A refused answer,
        // foreign bytes or no fault all end as other.
        if (answer == RangeAnswer::refused || stream.fault() != EntryFault::none) {
            reason_ = stream.faultText() + " (" + url + ")";
            Log("entries from %s refused : %s", url.c_str(), stream.faultText().c_str());
            switch (stream.fault()) {
                case EntryFault::contentMismatch:
                    return AttemptEnd::contentMismatch;
                case EntryFault::localFailure:
                    return AttemptEnd::localFailure;
                case EntryFault::foreignBytes:
                case EntryFault::none:
                    break;
            }
            return AttemptEnd::other;
        }
        // Reached only when both pieces arrived whole and the entry still wanted more bytes, or
        // when the transfer stopped without a stream fault.
        reason_ = std::string(answer == RangeAnswer::complete ? "entry longer than its range"
                                                              : rangeAnswerText(answer)) +
                  " (" + url + ")";
        return AttemptEnd::other;
    }

    std::vector<ReleaseFile> pending_;
    const std::filesystem::path& folder_;
    EntryFetchResult& result_;
    const FetchProgress& progress_;
    int attempts_ = 0;
    int mismatches_ = 0;
    AttemptEnd last_ = AttemptEnd::other;
    // Kept when no attempt ran, so a failed outcome still carries a reason.
    std::string reason_ = "no base url answered";
};

}  // namespace

// cancelled falls through to the final return, and so does any value outside the enum.
const char* entryFetchOutcomeText(EntryFetchOutcome outcome) {
    switch (outcome) {
        case EntryFetchOutcome::allMended:
            return "all mended";
        case EntryFetchOutcome::rangesUnsupported:
            return "ranges unsupported";
        case EntryFetchOutcome::failed:
            return "failed";
        case EntryFetchOutcome::listDisagrees:
            return "list disagrees with the archive";
        case EntryFetchOutcome::refused:
            return "refused";
        case EntryFetchOutcome::localFailure:
            return "local failure";
        case EntryFetchOutcome::cancelled:
            break;
    }
    return "cancelled";
}

EntryFetchResult fetchEntries(const EntryFetchRequest& request, BaseUrlList& urls,
                              const FetchProgress& progress) {
    EntryFetchResult result;
    // The whole list is checked before any byte is fetched, and one bad entry refuses every file.
    if (std::optional<std::string> problem = listedFilesProblem(request.files)) {
        Log("fetch entries of %s refused : %s", request.archivePath.c_str(), problem->c_str());
        result.outcome = EntryFetchOutcome::refused;
        result.reason = *problem;
        return result;
    }
    const std::vector<EntryRun> runs = groupIntoRuns(request.files);
    Log("fetch entries of %s : %zu files in %zu ranges", request.archivePath.c_str(),
        request.files.size(), runs.size());
    const std::filesystem::path folder = nativePath(request.targetFolder);
    result.outcome = EntryFetchOutcome::allMended;
    for (const EntryRun& run : runs) {
        // This loop checks for cancellation only between runs; within a run, the attempts see it.
        if (isCancelRequested()) {
            result.outcome = EntryFetchOutcome::cancelled;
            result.reason = "cancelled";
            break;
        }
        RunFetch fetch(run.files, folder, result, progress);
        const RESULT_CODE walk = walkBaseUrls(
            request.archivePath, urls, [&fetch](const std::string& url, SilenceBudget& silence) {
                return fetch.attempt(url, silence);
            });
        // The first run that leaves entries pending stops the loop. Files mended by earlier runs
        // stay in result.mended, and the outcome stays allMended only when every run finished.
        if (const std::optional<EntryFetchOutcome> outcome = fetch.outcome(walk)) {
            result.outcome = *outcome;
            result.reason = fetch.reason();
            break;
        }
    }
    Log("fetch entries of %s : %s, %zu of %zu files mended, %llu bytes fetched%s%s",
        request.archivePath.c_str(), entryFetchOutcomeText(result.outcome), result.mended.size(),
        request.files.size(), static_cast<unsigned long long>(result.bytesFetched),
        result.reason.empty() ? "" : " : ", result.reason.c_str());
    return result;
}

}  // namespace Launcher
