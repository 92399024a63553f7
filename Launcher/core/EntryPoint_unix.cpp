// The Linux entry point. The arguments are joined by single blanks into one command line so
// that the splitting rules of the Windows program apply unchanged.
#include <string>

#include "core/EntryPoint.h"
#include "core/MainProcess_unix.h"
#include "util/Text.h"

int main(int argc, char** argv) {
    std::string joined;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            joined += ' ';
        }
        joined += argv[i];
    }
    std::wstring commandLine = Utf8ToWide(joined);
    Launcher::CMainProcess_Unix process(commandLine.data());
    return Launcher::runLauncher(process, [&process] { return process.run(); });
}
