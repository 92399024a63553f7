#pragma once

#include <string>
#include <vector>

#include "util/ResultCode.h"

// Replacing what an installed folder holds without a moment at which neither the old nor the
// new content is whole. The new content is first made complete in a staging folder on the
// same volume, so that every later step is a rename:
//   1. the folder is renamed to its retired name,
//   2. the kept entries move from the retired folder into the staging folder,
//   3. the staging folder is renamed to the folder,
//   4. once the caller has recorded the new content, the retired folder is removed.
// A process killed between any two steps leaves a state that `recoverFolderSwap` ends on the
// next start: with the folder in place, the staging and retired folders are leftovers; without
// it, steps 2 and 3 are finished (the staging folder is complete once step 1 has happened).
//
// A folder holding the running program cannot be renamed; `installStagedFiles` replaces its
// files one by one instead, keeping the replaced ones until the end.
namespace Launcher {

// "<folder>.staging" and "<folder>.old" beside the folder, as folder texts.
std::wstring stagingFolderOf(const std::wstring& folder);
std::wstring retiredFolderOf(const std::wstring& folder);

// Ends what a swap that never finished left behind (see above). False when the folder is
// missing and could not be brought back; it must then not be created afresh.
bool recoverFolderSwap(const std::wstring& folder, const std::wstring& staging,
                       const std::wstring& retired, const std::vector<std::wstring>& keptNames);

// Steps 1 to 3. On failure every step is undone, the folder keeps its old content and the
// staging folder its new one: FAIL_TO_RENAME_FILE.
RESULT_CODE swapInStagedFolder(const std::wstring& folder, const std::wstring& staging,
                               const std::wstring& retired,
                               const std::vector<std::wstring>& keptNames);

// Step 4; a retired folder that cannot be removed yet is left for the next recovery.
void removeRetiredFolder(const std::wstring& folder, const std::wstring& retired);

// Moves every entry of the complete staging folder onto its place in `folder`, each file by
// an atomic replace where the platform allows it (a file in use is renamed aside as
// `moveIntoPlace` does). Replaced entries are kept in `retired` (removed with
// `removeRetiredFolder`); on a failure they are put back and the new entries taken out:
// FAIL_TO_RENAME_FILE.
RESULT_CODE installStagedFiles(const std::wstring& staging, const std::wstring& folder,
                               const std::wstring& retired);

}  // namespace Launcher
