// The Linux entry point. The arguments are joined by single blanks into one command line so
// that the splitting rules of the Windows program apply unchanged. The run object gets its
// splash window from here: the core knows a window only as a `RunWindow`.
#include <csignal>
#include <memory>
#include <string>

#include "core/EntryPoint.h"
#include "core/MainProcess_unix.h"
#include "ui/SplashWindow_unix.h"
#include "util/Text.h"
#include "util/ThreadResources_unix.h"

int main(int argc, char** argv) {
    Launcher::fitThreadResources();
    // A write to a connection the server closed must fail, not end the launcher. Started
    // programs get the default handling back.
    std::signal(SIGPIPE, SIG_IGN);
    std::string joined;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            joined += ' ';
        }
        joined += argv[i];
    }
    std::wstring commandLine = Utf8ToWide(joined);
    Launcher::CMainProcess_Unix process(commandLine.data(), [](Launcher::MainProcess& run) {
        return std::make_unique<Launcher::SplashWindow>(run);
    });
    return Launcher::runLauncher(process, [&process] { return process.run(); });
}
