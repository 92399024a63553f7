#pragma once

#include <string>

#include "config/VersionInfo.h"
#include "update/UpdateInfo.h"
#include "util/UpdateTarget.h"

// What the update procedure checks of an installed target before it compares versions: why
// the installed files cannot be trusted. The procedure then overwrites the record's version
// with that text, which never equals a release version, so a full install follows. Worker
// thread.
namespace Launcher {

// Every check that applies to the target, in order; empty when the target is usable.
std::string checkInstalledTarget(UPDATE target, const CVersionInfo& record,
                                 const CUpdateINFO& manifest);

// The checks every target gets: "empty version" for a record without a version, "invalid
// update path" for a missing or too short target folder text, "not exists path" for a folder
// that is not there; empty when none applies.
std::string checkVersionAndFolder(UPDATE target, const CVersionInfo& record);

// The app loader's checks, after the common ones passed: "ZOzar.exe" must exist ("not exists
// app loader executable file!(ZOzar.exe)"), and when the release names an architecture and
// the installed executable has a known one, they must agree; on a mismatch the app loader
// folder and its version record are removed and "MISMATCH_ARCHITECTURE" is the answer.
std::string checkAppLoaderExecutable(const CVersionInfo& record, const CUpdateINFO& manifest);

}  // namespace Launcher
