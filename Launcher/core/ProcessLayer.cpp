/*
 * The platform-neutral half of the process layer. It recognises relaunch tokens, reads the
 * installer's marker and runs the start-up additions. It also probes folders for write access and
 * starts the launcher again or starts the app loader, each start going through `runProcess`. The
 * write probe results (2, 1, 0) feed `relaunchNeedsElevation`, which picks between a plain
 * relaunch and an elevated one.
 */
#include "core/ProcessLayer.h"

#include <set>

#include "config/Config.h"
#include "config/UserFolders.h"
#include "config/VersionInfo.h"
#include "core/MainProcess.h"
#include "core/ProcessLauncher.h"
#include "fs/FileOperations.h"
#include "fs/FileSystem.h"
#include "fs/PathText.h"
#include "fs/StorageLayout.h"
#include "log/Log.h"
#include "patch/RTPatch.h"
#include "telemetry/DeviceInventory.h"
#include "telemetry/EventRecord.h"
#include "update/InterruptedWrites.h"
#include "util/AsciiText.h"
#include "util/Platform.h"
#include "util/RegEditor.h"
#include "util/Text.h"

namespace Launcher::ProcessLayer {

namespace {

constexpr char kAppLoaderFile[] = "ZOzar.exe";

const std::set<std::string>& relaunchTokens() {
    // Built on first use and shared by every call.
    static const std::set<std::string> tokens{"rerun", "doridudi_rerun", "dizevezizaz_rerun"};
    return tokens;
}

}  // namespace

bool isRelaunchToken(const wchar_t* commandLine) {
    if (commandLine == nullptr) {
        return false;
    }
    // The whole string is lower-cased and compared, so the match is exact apart from case. For
    // example, "ReRun" matches, but "rerun x" does not.
    const std::string first = asciiLower(WideToUtf8(commandLine));
    return relaunchTokens().count(first) != 0;
}

bool isNewInstalled() {
    const Config& config = Config::getInstance();
    // The key path is `kMakerKey`, then the client identifier, then the path identifier, joined by
    // backslashes.
    const std::string path = std::string(kMakerKey) + "\\" + config.clientId + "\\" + config.pathId;
    CRegEditor editor;
    if (editor.OpenKey("HKCU", path.c_str()) != kRegSuccess) {
        return false;
    }
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    std::string value;
    // The value is read only when it exists and holds a string. Any other type leaves `value`
    // empty, which gives false.
    if (editor.QueryValue("new_installed", type, size) == kRegSuccess && type == kRegSz) {
        editor.GetValue("new_installed", value, size);
    }
    return value == "ok";
}

void runStartupAdditions(MainProcess& process, bool administrator) {
    if (isNewInstalled()) {
        process.setLaunchEnv(L"QZ_ENV_IS_NEW_INSTALLED", L"yes");
    }
    // The probe binds the library the difference files are applied with; it stays loaded.
    if (!canLoadPatchLibrary()) {
        Log("%s cannot loaded. rtpatch disabled. force to run self update",
            WideToUtf8(Platform::kPatchLibraryName).c_str());
        versionRecord(launcher).version.clear();
    }
    Log("running mode: %s", administrator ? "admin" : "normal");
    Log("launcher update path : %s", WideToUtf8(launcherDirectory()).c_str());
    Log("app loader update path : %s", WideToUtf8(appLoaderDirectory()).c_str());
    Log("app game update path : %s", WideToUtf8(gameDirectory()).c_str());
    // Both sweeps run after the logging, once the folders they work in have been logged.
    sweepDeleted();
    sweepInterruptedWrites();
}

int probeWriteAccess(UPDATE target, bool administrator) {
    if (administrator) {
        // An administrator is assumed able to write, so no probe file is made.
        return 2;
    }
    return probeFolder(targetDirectory(target));
}

int probeFolder(std::wstring folder) {
    if (tooShortToTouch(folder)) {
        return 0;
    }
    // A folder not made yet (a first install) is made by whoever may write in its nearest
    // existing parent, so that is where the probe goes.
    folder = asFolderPath(folder);
    while (!isDirectory(folder)) {
        folder = parentPath(folder);
        if (folder.empty()) {
            // When no parent up to the root exists, the folder counts as writable (0).
            return 0;
        }
    }
    // `uniquePath` picks a name no file uses yet, so the probe never opens or deletes an existing
    // file.
    const std::wstring probe = uniquePath(folder + L"_check4write", L"");
    // Append mode creates the file without truncating anything.
    _Util::FilePtr file(probe, "ab");
    const bool created = static_cast<bool>(file);
    // The file is closed before the removal so no open handle is left on it.
    file.close();
    removeFile(probe);
    return created ? 0 : 1;
}

bool relaunchNeedsElevation(const std::function<bool(UPDATE)>& isWriteDenied) {
    // The targets are tried in this order, and the first one refused ends the search.
    for (const UPDATE target : {launcher, app_loader, app_game}) {
        if (isWriteDenied(target)) {
            return true;
        }
    }
    return false;
}

RESULT_CODE relaunch(const std::vector<std::wstring>& arguments, bool elevate) {
    const std::wstring joined = joinArguments(arguments);
    if (elevate) {
        // The elevated start uses the running executable itself, not the copy in the launcher
        // folder. No working folder is passed, so the existence check uses the path as given.
        return runProcess(nullptr, executablePath(), joined, L"runas");
    }
    return runProcess(nullptr, joinPath(launcherDirectory(), L"launcher.exe"), joined, nullptr);
}

RESULT_CODE relaunchFromBin(const std::vector<std::wstring>& arguments) {
    const std::wstring program = joinPath(joinPath(userDataDirectory(), L"bin"), L"launcher.exe");
    return runProcess(nullptr, program, joinArguments(arguments), nullptr);
}

RESULT_CODE runAppLoader(const std::vector<std::wstring>& arguments) {
    // The file is given by name only; the folder serves both for the existence check and as the
    // working folder.
    return runProcess(appLoaderDirectory().c_str(), Utf8ToWide(kAppLoaderFile),
                      joinArguments(arguments), nullptr);
}

void addDeviceInventory(EventRecord& record) {
    // Each `setJson` returns the record, so the four fields are added in one chain.
    record.setJson("Board", boardInventory())
        .setJson("Bios", biosInventory())
        .setJson("VideoController", videoControllerInventory())
        .setJson("OS", operatingSystemInventory());
}

}  // namespace Launcher::ProcessLayer
