#pragma once

#include <vector>

#include "core/HeadlessWindow.h"
#include "core/MainProcess.h"

namespace Launcher {

// PLACEHOLDER until the splash windows exist: the window side of a run object without a
// window (see HeadlessWindow). Both platform run objects derive from it for now.
class HeadlessMainProcess : public MainProcess {
public:
    // `commandLine` is split in place and must outlive the object.
    explicit HeadlessMainProcess(wchar_t* commandLine);

    // User-interface thread: the window's life; returns the exit code (2).
    int run();

    void postResult(RESULT_CODE result) override;
    void postProgress(float fraction) override;
    void postClose() override;
    void postReloadBackground() override;
    void setBusyAnimation(bool on) override;
    void showMessage(const std::wstring& caption, const std::wstring& text) override;
    const std::vector<std::wstring>& getArguments() override;

protected:
    wchar_t* commandLine;

private:
    HeadlessWindow window;
};

}  // namespace Launcher
