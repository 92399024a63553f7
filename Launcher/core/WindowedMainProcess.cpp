/*
 * Implements the windowed run object by forwarding. Posts, the busy dots and message boxes go to
 * the `RunWindow`; process work goes to `ProcessLayer` and `runProcess`. `init` runs the shared
 * start-up with the patch library probe and the window's preparation beside it, then the platform
 * additions. `run` hands the thread to the window and stops the run afterwards.
 */
#include "core/WindowedMainProcess.h"

#include <bit>
#include <cstdint>

#include "config/Resource.h"
#include "core/CommandLine.h"
#include "core/ProcessLauncher.h"
#include "core/ProcessLayer.h"
#include "fs/FileSystem.h"
#include "fs/StorageLayout.h"
#include "patch/RTPatch.h"
#include "util/BackgroundTask.h"

namespace Launcher {

// `commandLine` is declared before `window`, so it is already set when the factory receives the
// object that is still being built.
WindowedMainProcess::WindowedMainProcess(wchar_t* commandLine, const RunWindowFactory& makeWindow)
    : commandLine(commandLine), window(makeWindow(*this)) {}

WindowedMainProcess::~WindowedMainProcess() = default;

int WindowedMainProcess::run() {
    const int exitCode = window->run();
    // `stop` runs whatever exit code the window returns, including the immediate one when no
    // window could be made.
    stop();
    return exitCode;
}

int WindowedMainProcess::init() {
    // Loading the patch library takes a millisecond or more; it loads beside the rest of the
    // start-up, and the startup additions below find it loaded.
    BackgroundTask patchLibraryProbe([] { canLoadPatchLibrary(); });
    // The display connection overlaps the start-up's wait for the signature check's tables.
    window->prepare();
    const int refused = MainProcess::init();
    // A refused start-up returns its code before the platform additions run.
    if (refused != 0) {
        return refused;
    }
    // The wait ensures the background probe has finished before `runStartupAdditions` calls
    // `canLoadPatchLibrary` again.
    patchLibraryProbe.wait();
    ProcessLayer::runStartupAdditions(*this, ProcessLayer::isAdministrator());
    return 0;
}

void WindowedMainProcess::trackExit(RESULT_CODE result) {
    MainProcess::trackExit(result);
    // The sweep runs after the base class has tracked the exit.
    sweepDeleted();
}

int WindowedMainProcess::probeWriteAccess(UPDATE target) {
    return ProcessLayer::probeWriteAccess(target, ProcessLayer::isAdministrator());
}

bool WindowedMainProcess::acquireSingleInstance() {
    // A lock already held is kept. A failed attempt leaves the pointer null, so a later call tries
    // again.
    if (instanceMutex == nullptr) {
        instanceMutex = acquireInstanceLock(ProcessLayer::isRelaunchToken(commandLine));
    }
    return instanceMutex != nullptr;
}

void WindowedMainProcess::releaseSingleInstance() {
    // Destroying the lock gives it up, and a later `acquireSingleInstance` may take it again.
    instanceMutex.reset();
}

RESULT_CODE WindowedMainProcess::checkGameRunning() {
    return isAppLoaderRunning(appLoaderDirectory()) ? RUNNING_GAME : SUCCESS;
}

RESULT_CODE WindowedMainProcess::relaunch(const std::vector<std::wstring>& arguments) {
    return ProcessLayer::relaunch(arguments,
                                  ProcessLayer::relaunchNeedsElevation(
                                      [this](UPDATE target) { return isWriteDenied(target); }));
}

RESULT_CODE WindowedMainProcess::relaunchFromBin(const std::vector<std::wstring>& arguments) {
    return ProcessLayer::relaunchFromBin(arguments);
}

RESULT_CODE WindowedMainProcess::runAppLoader(const std::vector<std::wstring>& arguments) {
    return ProcessLayer::runAppLoader(arguments);
}

std::string WindowedMainProcess::readUrlConfigText() {
    return loadResourceText(kUrlConfigResource);
}

void WindowedMainProcess::fillDeviceRecord(EventRecord& record) {
    ProcessLayer::addDeviceInventory(record);
}

void WindowedMainProcess::postResult(RESULT_CODE result) {
    window->post(kMsgResult, static_cast<std::uint32_t>(result));
}

void WindowedMainProcess::postProgress(float fraction) {
    // The float's bits travel unchanged in the 32-bit word; for example, 1.0f becomes 0x3F800000.
    // The window must convert them back the same way.
    window->post(kMsgProgress, std::bit_cast<std::uint32_t>(fraction));
}

void WindowedMainProcess::postClose() {
    window->post(kMsgClose, 0);
}

void WindowedMainProcess::postReloadBackground() {
    window->post(kMsgReloadBackground, 0);
}

void WindowedMainProcess::setBusyAnimation(bool on) {
    window->setBusyAnimation(on);
}

void WindowedMainProcess::showMessage(const std::wstring& caption, const std::wstring& text) {
    window->showMessage(caption, text);
}

bool WindowedMainProcess::isRelaunch() {
    // Before `getArguments` has split the command line, the whole line is compared; after it, only
    // the first argument.
    return ProcessLayer::isRelaunchToken(commandLine);
}

const std::vector<std::wstring>& WindowedMainProcess::getArguments() {
    // The split happens once and changes `commandLine` in place, so later calls return the stored
    // list.
    if (!argumentsSplit) {
        arguments = splitCommandLine(commandLine);
        argumentsSplit = true;
    }
    return arguments;
}

}  // namespace Launcher
