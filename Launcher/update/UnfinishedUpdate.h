#pragma once

#include <string>

#include "util/UpdateTarget.h"

// A note on disk that a target's folder is being changed. It is written before the first
// file of the folder is touched and removed once the new release is in place and recorded. A
// note found when an update starts means an earlier run ended half-way (killed, crashed,
// switched off): the folder then holds a mix of two releases whatever the version record
// says (the launcher's record even comes from whichever executable got there first), and only
// the full archive repairs it.
namespace Launcher {

// The note of the target: "<target name>.updating" in the configuration folder.
std::wstring unfinishedUpdateNotePath(UPDATE target);

// True when the note of the target exists.
bool isUpdateUnfinished(UPDATE target);

// Writes the note naming the release being installed; false when it cannot be written.
bool noteUpdateStarted(UPDATE target, const std::string& version);

// Removes the note; false when it is still there.
bool noteUpdateFinished(UPDATE target);

}  // namespace Launcher
