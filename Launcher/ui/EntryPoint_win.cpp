// The Windows entry point (wide WinMain). The run object gets its launcher window from here:
// the core knows a window only as a `RunWindow`.
#include <windows.h>

#include <openssl/crypto.h>

#include <memory>

#include "core/EntryPoint.h"
#include "core/MainProcess_win.h"
#include "ui/LauncherWnd_win.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
    // libcrypto would otherwise free every table it built, one by one, on the way out of a
    // process whose memory is about to go as a whole; the last telemetry has been sent by
    // then and nothing is left to clean.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    SetLastError(0);
    Launcher::CMainProcess_Win process(commandLine, [](Launcher::MainProcess& run) {
        return std::make_unique<Launcher::CLauncherWnd>(run);
    });
    return Launcher::runLauncher(process, [&process] { return process.run(); });
}
