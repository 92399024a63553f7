#pragma once

#include <string>

#include "config/VersionInfo.h"
#include "update/UpdateInfo.h"
#include "util/ResultCode.h"
#include "util/UpdateTarget.h"

// Bringing one installed target (launcher, app loader, game) to the release its manifest
// names: a difference file keyed by exactly the installed version when there is one, else
// (or when it does not apply, or arrives damaged) the full archive. Payloads are downloaded
// into the download folder and applied from there; the target folder is touched only once a
// whole, verified file is on disk, and the version record is written only once the files are
// in place. Everything here runs on the update worker thread, one target at a time.
namespace Launcher {

// Brings the target up to date. SUCCESS also when nothing had to change; NEED_RERUN when its
// folder refuses writing (nothing downloaded); otherwise the failure of the manifest load,
// the download or the application.
RESULT_CODE updateTarget(UPDATE target);

// `updateTarget` that installs the full archive whatever version is installed: a repair's
// way back to whole files when their entries cannot be fetched. The target's manifest loader
// (update/ManifestLoader.h) must have been started.
RESULT_CODE reinstallTarget(UPDATE target);

// Update steps 4 (launcher), 6 (app loader) and 7 (game): `updateTarget`, except that a
// launcher whose files were replaced gives NEED_RERUN so that the new launcher is started, and
// that a launcher started that way does not update itself again (update/SelfUpdateChain.h).
RESULT_CODE updateTargetStep(UPDATE target);

// Downloads `item` (none: INVALID_ITEM) into the download folder and applies it to
// `targetFolder`, the folder of `target`. The full archive is given one more attempt, without
// resume, when the first fails; whatever fails, the folder keeps its old content (see
// `installFullItem`). The local file is removed afterwards, except after a cancel or a
// disk-space refusal (it and its part file then serve the next run).
RESULT_CODE applyItem(UPDATE target, const CUpdateINFO::Item* item,
                      const std::wstring& targetFolder, bool fullArchive);

// Installs the downloaded full item, applied by its type (an archive is extracted, a
// difference file applied to an empty folder). It is applied in a staging folder first, so a
// damaged or hostile file, a full disk or a cancel leave the installed files as they were;
// the staged release then takes the folder's place by renames where the folder really lives
// (through a link; the game's kept entries carried over), or file by file where the folder
// cannot be renamed and for the launcher's own folder. Where the volume cannot hold two
// copies, an archive is checked whole first and then extracted in place of the old content.
RESULT_CODE installFullItem(UPDATE target, int type, const std::wstring& localFile,
                            const std::wstring& targetFolder);

// Applies a downloaded file to the folder: a difference file through the patch library, an
// archive by extraction. Logs "_applyPatch <type> : <file> -> <folder>" first.
RESULT_CODE applyFile(int type, const std::wstring& localFile, const std::wstring& targetFolder);

// Empties the folder of the app loader or the game before a full archive is extracted in
// place (keeping "KQ.Storage", "windows" and ".rum" of the game); the launcher folder, which
// also holds the other targets and the storage, is left as it is. FAIL_TO_RENAME_FILE when a
// kept entry could not be moved back (it stays in the backup folder for the next run).
RESULT_CODE cleanDestination(UPDATE target, const std::wstring& targetFolder);

// Records a finished update in the record (in memory): the manifest's version, and as path
// the name of the target folder ("Loader", "Game"; "" for an empty folder text).
void commitVersion(CVersionInfo& record, const CUpdateINFO& manifest,
                   const std::wstring& targetFolder);

}  // namespace Launcher
