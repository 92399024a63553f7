#pragma once

#include <functional>
#include <string>

#include "net/Cancel.h"
#include "net/Download.h"
#include "net/SilentServers.h"
#include "util/ResultCode.h"

// The walk every download makes over an ordered list of base URLs, shared by the whole-file
// downloads and the byte-range fetches so that both skip silent hosts, stop on a cancel and
// leave the list in order the same way.
namespace Launcher {

// One attempt on one full URL (base URL + remote path), charged to the walk's silence budget.
using BaseUrlAttempt = std::function<RESULT_CODE(const std::string& url, SilenceBudget& silence)>;

// The run doubles as the cancellation pool; null without a run (requests then stay
// unregistered and only their own `stop` ends them).
_Util::CCancelObj::Pool* runCancelPool();

// Results after which no further base URL is tried: SUCCESS, NOT_MODIFIED,
// RESOURCE_ALREADY_EXISTS and FAIL_TO_RESUME_DOWNLOAD (the server cannot serve a part of the
// file, and another copy of the same site would not either).
bool endsFallbackWalk(RESULT_CODE result);

// Tries `remotePath` on one base URL after the other with `attempt` until a result ends the
// walk. The list is back in registration order afterwards, unless its first entry answered.
// Hosts that never took a connection are skipped, and once the walk has waited its share for
// servers that do not answer, the rest of the list is left untried. A cancelled attempt (or a
// cancel requested meanwhile) ends the walk with USERCANCELED. `expired` (optional) tells when
// no further attempt may start. INVALID_PARAM_TARGET for an empty remote path; otherwise the
// last attempt's result. Blocks the calling thread.
RESULT_CODE walkBaseUrls(const std::string& remotePath, BaseUrlList& urls,
                         const BaseUrlAttempt& attempt, const std::function<bool()>& expired = {});

}  // namespace Launcher
