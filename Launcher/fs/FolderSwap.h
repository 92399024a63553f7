#pragma once

#include <string>
#include <vector>

#include "util/ResultCode.h"

// Replacing what an installed folder holds without a moment at which neither the old nor the
// new content is whole. The new content is first made complete in a staging folder beside the
// folder's real location (`realFolderOf`: where a link or junction leads, so on the volume
// that holds it), so that every later step is a rename:
//   1. the folder is renamed to its retired name,
//   2. the kept entries move from the retired folder into the staging folder,
//   3. the staging folder is renamed to the folder,
//   4. once the caller has recorded the new content, the retired folder is removed.
// A process killed between any two steps leaves a state that `recoverFolderSwap` ends on the
// next start: with the folder in place, the staging and retired folders are leftovers; without
// it, steps 2 and 3 are finished (the staging folder is complete once step 1 has happened).
//
// A folder that cannot be renamed (a mount point, another volume than its staging folder, a
// file held open below it on Windows, the folder of the running program) has its files
// replaced one by one instead (`installStagedFiles`), keeping the replaced ones in the retired
// folder until the end.
namespace Launcher {

// Where the folder's content really lives, as a folder text: every symbolic link (on Windows
// also every junction) on its way followed, the last one also while what it points at is
// renamed away for a moment. The folder itself when nothing on its way is a link.
std::wstring realFolderOf(const std::wstring& folder);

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

// Steps 1 to 3, or, when the folder refuses to be renamed, `installStagedFiles` with its
// entries outside the release removed (the kept ones stay). FAIL_TO_RENAME_FILE when neither
// works; the folder then keeps its old content.
RESULT_CODE replaceFolderContent(const std::wstring& folder, const std::wstring& staging,
                                 const std::wstring& retired,
                                 const std::vector<std::wstring>& keptNames);

// Step 4; a retired folder that cannot be removed yet is left for the next recovery.
void removeRetiredFolder(const std::wstring& folder, const std::wstring& retired);

// What `installStagedFiles` does with the folder's entries that the release lacks.
enum class OtherEntries {
    keep,    // the launcher's folder: it also holds the other targets and the storage
    retire,  // moved into the retired folder, except the kept names
};

// Moves every entry of the complete staging folder onto its place in `folder`, each file by
// an atomic replace where the platform allows it (a file in use is renamed aside as
// `moveIntoPlace` does; between volumes it is copied beside its place first). Replaced and
// retired entries are kept in `retired` (removed with `removeRetiredFolder`); on a failure
// they are put back and the new entries taken out: FAIL_TO_RENAME_FILE.
RESULT_CODE installStagedFiles(const std::wstring& staging, const std::wstring& folder,
                               const std::wstring& retired, OtherEntries others,
                               const std::vector<std::wstring>& keptNames = {});

}  // namespace Launcher
