#include "core/MainProcess_unix.h"

#include "config/Resource.h"

namespace Launcher {

bool CMainProcess_Unix::acquireSingleInstance() {
    // PLACEHOLDER until the process layer exists: every start is let through.
    return true;
}

void CMainProcess_Unix::releaseSingleInstance() {
    // PLACEHOLDER until the process layer exists: there is no lock to release.
}

RESULT_CODE CMainProcess_Unix::checkGameRunning() {
    // PLACEHOLDER until the process list is read: a running app loader is not detected.
    return SUCCESS;
}

RESULT_CODE CMainProcess_Unix::relaunch(const std::vector<std::wstring>&) {
    // PLACEHOLDER until the process layer exists.
    return NOT_IMPLEMENT;
}

RESULT_CODE CMainProcess_Unix::relaunchFromBin(const std::vector<std::wstring>&) {
    // PLACEHOLDER until the process layer exists.
    return NOT_IMPLEMENT;
}

RESULT_CODE CMainProcess_Unix::runAppLoader(const std::vector<std::wstring>&) {
    // PLACEHOLDER until processes can be started.
    return NOT_IMPLEMENT;
}

// The compiled-in URL configuration.
std::string CMainProcess_Unix::readUrlConfigText() {
    return loadResourceText(168);
}

}  // namespace Launcher
