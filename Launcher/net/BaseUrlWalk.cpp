/*
 * Runs the shared walk over a BaseUrlList. Each base URL in turn is joined with the remote path
 * and handed to the caller's attempt. The walk ends on a final result, a cancel, the end of the
 * list, a passed deadline or a spent silence budget, and every exit from the loop resets the list.
 */
#include "net/BaseUrlWalk.h"

#include "log/Log.h"
#include "util/RunHost.h"

namespace Launcher {

_Util::CCancelObj::Pool* runCancelPool() {
    // Null when there is no current run, or when the run does not derive from the pool.
    return dynamic_cast<_Util::CCancelObj::Pool*>(RunHost::current());
}

bool endsFallbackWalk(RESULT_CODE result) {
    return result == SUCCESS || result == NOT_MODIFIED || result == RESOURCE_ALREADY_EXISTS ||
           result == FAIL_TO_RESUME_DOWNLOAD;
}

RESULT_CODE walkBaseUrls(const std::string& remotePath, BaseUrlList& urls,
                         const BaseUrlAttempt& attempt, const std::function<bool()>& expired) {
    if (remotePath.empty()) {
        return INVALID_PARAM_TARGET;
    }
    // Stays FAIL_TO_DOWNLOAD when no attempt runs, for instance when every entry is empty or
    // skipped.
    RESULT_CODE result = FAIL_TO_DOWNLOAD;
    SilenceBudget silence;
    // An empty current entry is stepped past once before the loop starts reading it.
    if (urls.current.empty()) {
        urls.advance();
    }
    for (;;) {
        if (expired && expired()) {
            Log("download deadline passed : %s", remotePath.c_str());
            urls.reset();
            return FAIL_TO_DOWNLOAD;
        }
        if (urls.current.empty()) {
            Log("try to download empty url %s", remotePath.c_str());
        } else if (silence.exhausted()) {
            Log("no answer for %lld ms : the other base urls are not tried for %s",
                static_cast<long long>(silence.spent().count()), remotePath.c_str());
            urls.reset();
            return result;
        } else if (const std::string url = urls.current + remotePath; isUnreachableHost(url)) {
            Log("skip url : %s (its host took no connection before)", url.c_str());
        } else {
            Log("try to download url : %s", url.c_str());
            result = attempt(url, silence);
            if (endsFallbackWalk(result)) {
                urls.reset();
                return result;
            }
            // A transfer cancelled with every other one (the user's cancel, or the end of the
            // run stopping a loader nobody waits for) ends the walk: another base would only
            // start a fresh transfer that nobody wants.
            if (result == USERCANCELED || isCancelRequested()) {
                urls.reset();
                return USERCANCELED;
            }
        }
        // When no further entry is left, the last attempt's result is returned.
        if (!urls.advance()) {
            urls.reset();
            return result;
        }
    }
}

}  // namespace Launcher
