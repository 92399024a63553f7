#pragma once

#include <functional>
#include <string>
#include <vector>

#include "util/ResultCode.h"
#include "util/UpdateTarget.h"

// The process layer of the launcher's run object: the relaunch tokens, administrator
// detection, the installer's new-install marker, the start-up additions, the write probe, the
// relaunch and app loader starts and the device inventory fields. Only
// administrator detection differs by platform (`ProcessLayer_win.cpp`, `ProcessLayer_unix.cpp`);
// the single-instance lock is in `InstanceLock.h`.
namespace Launcher {

class EventRecord;
class MainProcess;

namespace ProcessLayer {

// The command line (as the entry point leaves it: the first argument), lower-cased, is one
// of "rerun", "doridudi_rerun" and "dizevezizaz_rerun". False for null.
bool isRelaunchToken(const wchar_t* commandLine);

// Windows: the thread's token is a member of the local Administrators group. Linux: the
// effective user is root.
bool isAdministrator();

// The installer marked this installation as new: the registry value "new_installed" of
// Software\KAVO\<clientId>\<pathId> under the current user is exactly "ok".
bool isNewInstalled();

// The platform additions to a successful start-up, in order: the new-install variable for
// the app loader, the patch library probe (without the library no difference file can be
// applied: the launcher's installed version is forgotten, so its own update takes the full
// archive, which brings the library along), the running mode and update paths in the log,
// the sweep of files left for deletion in the launcher folder and of what writes cut short
// by a kill left behind.
void runStartupAdditions(MainProcess& process, bool administrator);

// 2 for an administrator, else `probeFolder` of the target's folder.
int probeWriteAccess(UPDATE target, bool administrator);

// 0 for a folder that is unusable (shorter than four characters) or that takes a new file;
// 1 when the probe file cannot be created there. A folder that does not exist yet is judged
// by its nearest existing parent.
int probeFolder(std::wstring folder);

// Whether a relaunch must ask for elevation: a folder of the launcher, the app loader or the
// game refuses writing. (The update of a target whose folder refuses writing asks for the
// relaunch; started again without more rights, the launcher would meet the same refusal and
// relaunch itself without end.)
bool relaunchNeedsElevation(const std::function<bool(UPDATE)>& isWriteDenied);

// Starts the launcher again with the arguments: the running executable elevated ("runas")
// when `elevate`, else "launcher.exe" of the launcher folder.
RESULT_CODE relaunch(const std::vector<std::wstring>& arguments, bool elevate);

// Starts "launcher.exe" of the per-user folder's "bin".
RESULT_CODE relaunchFromBin(const std::vector<std::wstring>& arguments);

// Starts "ZOzar.exe" in the app loader folder, which is also its working folder.
RESULT_CODE runAppLoader(const std::vector<std::wstring>& arguments);

// Adds "Board", "Bios", "VideoController" and "OS" from the system's inventory.
void addDeviceInventory(EventRecord& record);

}  // namespace ProcessLayer
}  // namespace Launcher
