#include "update/SelfUpdateChain.h"

#include "config/VersionInfo.h"
#include "fs/FileOperations.h"
#include "fs/FileSystem.h"
#include "fs/StorageLayout.h"
#include "log/Log.h"
#include "telemetry/LogReporter.h"
#include "update/ManifestLoader.h"
#include "util/RunHost.h"

namespace Launcher {

namespace Events {

EventRecord selfUpdateUnchanged(const std::string& version, const std::string& manifestVersion) {
    EventRecord record;
    record.setEvent(kError, kSelfUpdateUnchanged)
        .setText("version", version)
        .setText("manifestVersion", manifestVersion);
    return record;
}

}  // namespace Events

std::wstring selfUpdateNotePath() {
    return inConfigDirectory(L"launcher.selfupdate");
}

std::optional<RESULT_CODE> settleRelaunchAfterSelfUpdate() {
    const std::wstring note = selfUpdateNotePath();
    if (!isExistingFile(note)) {
        return std::nullopt;
    }
    RunHost* host = RunHost::current();
    if (host == nullptr || !host->isRelaunch()) {
        // Left by a chain whose relaunch never came (refused, killed): this start is a new one.
        removeFile(note);
        return std::nullopt;
    }
    // The note stays for the rest of the chain: a further relaunch (for more rights, say)
    // must not update again either.
    const RESULT_CODE loaded = loaderFor(launcher).getResult();
    if (loaded != SUCCESS) {
        return loaded;
    }
    const std::string& running = versionRecord(launcher).version;
    const std::string& released = loaderFor(launcher).manifest.version;
    if (running == released) {
        Log("Update(launcher) Not need update : current version(%s)", running.c_str());
        return SUCCESS;
    }
    Log("launcher still reports %s after updating to %s", running.c_str(), released.c_str());
    enQueue(Events::selfUpdateUnchanged(running, released));
    return SUCCESS;
}

bool noteSelfUpdate(const std::string& version) {
    // Never empty, so it can be written as a whole file whatever the version text.
    const std::string text = "launcher " + version;
    if (writeFileBytes(text.data(), text.size(), selfUpdateNotePath())) {
        return true;
    }
    Log("Update(launcher) cannot note the update to %s", version.c_str());
    return false;
}

}  // namespace Launcher
