// The Windows entry point (wide WinMain).
#include <windows.h>

#include "core/EntryPoint.h"
#include "core/MainProcess_win.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
    SetLastError(0);
    // The command line is split in place, so the run object writes into the buffer Windows hands
    // in.
    Launcher::CMainProcess_Win process(commandLine);
    return Launcher::runLauncher(process, [&process] { return process.run(); });
}
