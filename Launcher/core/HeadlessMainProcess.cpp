/*
 * Gives the run object a window side with no window. Results, progress, close and background
 * reloads are posted to a message queue, and messages are printed to standard error.
 */
#include "core/HeadlessMainProcess.h"

#include <bit>
#include <cstdio>

#include "core/CommandLine.h"
#include "util/Text.h"

namespace Launcher {

HeadlessMainProcess::HeadlessMainProcess(wchar_t* commandLine) : commandLine(commandLine) {}

int HeadlessMainProcess::run() {
    return window.run(*this);
}

void HeadlessMainProcess::postResult(RESULT_CODE result) {
    window.post(kMsgResult, static_cast<std::uint32_t>(result));
}

void HeadlessMainProcess::postProgress(float fraction) {
    // bit_cast keeps the float's bits, so 0.5f travels as its bit pattern rather than being
    // truncated to 0.
    window.post(kMsgProgress, std::bit_cast<std::uint32_t>(fraction));
}

void HeadlessMainProcess::postClose() {
    window.post(kMsgClose, 0);
}

void HeadlessMainProcess::postReloadBackground() {
    window.post(kMsgReloadBackground, 0);
}

void HeadlessMainProcess::setBusyAnimation(bool) {}

void HeadlessMainProcess::showMessage(const std::wstring& caption, const std::wstring& text) {
    std::fprintf(stderr, "%s: %s\n", WideToUtf8(caption).c_str(), WideToUtf8(text).c_str());
}

const std::vector<std::wstring>& HeadlessMainProcess::getArguments() {
    // The list is split once per process, on the first call; later calls, even from another
    // object, return the same list.
    static const std::vector<std::wstring> arguments = splitCommandLine(commandLine);
    return arguments;
}

}  // namespace Launcher
