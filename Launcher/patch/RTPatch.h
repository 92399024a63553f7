#pragma once

#include <cstdint>
#include <string>

#include "util/ResultCode.h"

namespace Launcher {

// Ending of the names under which the patch library writes new files before it moves them
// into place, and of the folder it stages files in at the top of a target folder. A kill while
// it works leaves them behind; no file of a release carries it.
inline constexpr wchar_t kPatchTemporarySuffix[] = L".expapply-tmp";

// Applies the difference file at `patchFile` to the files of `targetDirectory` through the
// patch library, reporting progress to the run and stopping on a user cancel. The target
// directory is the process's current directory while the library works. Blocks; update
// worker thread.
RESULT_CODE applyRTP(const std::wstring& patchFile, const std::wstring& targetDirectory);

// The name of a patch library result code ("EXAPATCH_SUCCESS" ...), or "[<code>]" for a code
// the library does not name.
std::string exaPatchCodeName(std::uint32_t code);

// Loads the patch library from beside the program and binds its entry points, once; it stays
// loaded. False when the library is missing or lacks an entry point.
bool canLoadPatchLibrary();

// What the library's progress callback answers for `id` with `data` while the run asks (or
// does not ask) to stop; posts the progress of a progress report to the run. Any thread.
std::int32_t answerPatchCallback(std::uint32_t id, const void* data);

}  // namespace Launcher
