// The Windows entry point (wide WinMain). The run object gets its launcher window from here:
// the core knows a window only as a `RunWindow`.
#include <windows.h>

#include <memory>

#include "core/EntryPoint.h"
#include "core/MainProcess_win.h"
#include "ui/LauncherWnd_win.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
    SetLastError(0);
    Launcher::CMainProcess_Win process(commandLine, [](Launcher::MainProcess& run) {
        return std::make_unique<Launcher::CLauncherWnd>(run);
    });
    return Launcher::runLauncher(process, [&process] { return process.run(); });
}
