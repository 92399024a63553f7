#pragma once

#include <optional>
#include <string>

#include "telemetry/EventRecord.h"
#include "util/ResultCode.h"

// A launcher that replaced its own files starts itself again ("rerun"), and the new launcher
// checks its own update afresh. When the launcher archive of a release holds an executable
// that still reports the old version (a packaging slip, a stale mirror), that check finds it
// out of date again, and without a memory of what just happened every start would download,
// replace and relaunch for ever without the app loader ever starting. So the launcher that
// replaced its files leaves a note naming the release it installed, and the launchers it
// starts never update themselves again: at most one self-update per chain of starts. A
// start by the player (not a relaunch) begins a new chain and drops an old note.
namespace Launcher {

namespace Events {

inline constexpr char kSelfUpdateUnchanged[] = "SELF_UPDATE_UNCHANGED";

// error "SELF_UPDATE_UNCHANGED": the version the relaunched launcher reports and the version
// its manifest names, which the update before the relaunch installed.
EventRecord selfUpdateUnchanged(const std::string& version, const std::string& manifestVersion);

}  // namespace Events

// The note: "launcher.selfupdate" in the configuration folder.
std::wstring selfUpdateNotePath();

// Before the launcher's own update. In a relaunch that follows a self-update, the launcher is
// not updated again and the step's result is returned: the manifest load's failure, or
// SUCCESS, after logging "launcher still reports X after updating to Y" (and raising
// "SELF_UPDATE_UNCHANGED") when the running launcher's version X differs from the manifest's
// Y. Otherwise none: the update goes ahead (a note of an earlier chain is removed first).
std::optional<RESULT_CODE> settleRelaunchAfterSelfUpdate();

// After the launcher's files were replaced by the release `version`, before the relaunch;
// false when the note cannot be written.
bool noteSelfUpdate(const std::string& version);

}  // namespace Launcher
