// Linux stands in for the shell's execute call with posix_spawn: the program starts in a
// session of its own (it outlives the launcher and its terminal), in the working directory
// asked for, with every descriptor above standard error closed, so it inherits neither the
// single-instance lock nor any open file. The launcher does not wait for it; a detached
// thread reaps it so no zombie is left while the launcher still runs.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/ProcessLauncher.h"
#include "fs/FileSystem.h"
#include "fs/PathText.h"
#include "log/Log.h"
#include "telemetry/EventRecord.h"
#include "telemetry/LogReporter.h"
#include "util/Platform.h"
#include "util/Text.h"

#if !defined(__GLIBC__) || !__GLIBC_PREREQ(2, 34)
#error "posix_spawn_file_actions_addchdir_np and _addclosefrom_np (glibc 2.34) are required"
#endif

extern char** environ;

namespace Launcher {

namespace {

// pkexec's answer when the user dismissed the authentication dialog.
constexpr int kPkexecDismissed = 126;

struct Spawn {
    std::string program;
    std::vector<std::string> argv;
    std::string directory;
    // Kept open in the child as descriptor 3 (elevation: tells when pkexec runs the program).
    int inheritedPipe = -1;
};

// 0 and the new process, or the error number.
int spawnDetached(const Spawn& request, pid_t& child) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);

    if (!request.directory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, request.directory.c_str());
    }
    if (request.inheritedPipe >= 0) {
        posix_spawn_file_actions_adddup2(&actions, request.inheritedPipe, 3);
        posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    } else {
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    }
    // Signals the launcher ignores or blocks must not stay so in the new program.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    for (const std::string& argument : request.argv) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const int error =
        posix_spawn(&child, request.program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

void reapWhenEnded(pid_t child) {
    std::thread([child] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// The executable file `name` in a folder of PATH; "" when there is none.
std::string findInPath(const char* name) {
    const char* path = std::getenv("PATH");
    std::string folders = path == nullptr ? "" : path;
    std::size_t start = 0;
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) {
            end = folders.size();
        }
        const std::string folder = folders.substr(start, end - start);
        if (!folder.empty()) {
            const std::string candidate = folder + "/" + name;
            struct stat info {};
            if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        start = end + 1;
    }
    return {};
}

// The outcome of an elevated start through pkexec, which asks for authorisation and then
// replaces itself with the program. pkexec marks every descriptor above standard error
// close-on-exec, so the pipe it inherited closes when the program starts or when pkexec
// gives up; only in the second case does pkexec end.
// 0 when the program runs, else pkexec's exit status (126: the user declined).
int awaitElevation(pid_t child, int pipeReadEnd) {
    char byte = 0;
    while (::read(pipeReadEnd, &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(pipeReadEnd);
    // An ending pkexec closes its descriptors a moment before it can be waited for.
    for (int attempt = 0; attempt < 40; ++attempt) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) {
            if (WIFEXITED(status)) {
                return WEXITSTATUS(status) == 0 ? 0 : WEXITSTATUS(status);
            }
            return 128 + WTERMSIG(status);
        }
        ::usleep(5000);
    }
    reapWhenEnded(child);
    return 0;
}

RESULT_CODE startFailed(const std::wstring& file, int code) {
    Log("ShellExecute Error %0x", static_cast<unsigned>(code));
    enQueue(Events::failToRunProcess(file, static_cast<std::uint32_t>(code)), false);
    return FAIL_TO_RUN_PROCESS;
}

}  // namespace

RESULT_CODE runProcess(const wchar_t* directory, const std::wstring& file,
                       const std::wstring& parameters, const wchar_t* verb) {
    Log("runProcess : %s  %s", WideToUtf8(file).c_str(), WideToUtf8(parameters).c_str());
    const std::wstring folder = withoutTrailingSeparators(directory == nullptr ? L"" : directory);
    const std::wstring fullPath = folder.empty() ? file : folder + Platform::kPathSeparator + file;
    if (!pathExists(fullPath)) {
        enQueue(Events::runProcessNotExist(fullPath), false);
        return NOT_EXISTS_RUN_FILE;
    }

    Spawn request;
    request.directory = WideToUtf8(folder);
    request.argv.push_back(WideToUtf8(fullPath));
    for (const std::wstring& argument : splitParameters(parameters)) {
        request.argv.push_back(WideToUtf8(argument));
    }
    const bool elevate = verb != nullptr && std::wstring(verb) == L"runas";
    int pipeEnds[2] = {-1, -1};
    if (elevate) {
        request.program = findInPath("pkexec");
        if (request.program.empty()) {
            return startFailed(file, ENOENT);
        }
        request.argv.insert(request.argv.begin(), request.program);
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
            return startFailed(file, errno);
        }
        request.inheritedPipe = pipeEnds[1];
    } else {
        request.program = request.argv.front();
    }

    pid_t child = 0;
    const int error = spawnDetached(request, child);
    if (elevate) {
        ::close(pipeEnds[1]);
        if (error != 0) {
            ::close(pipeEnds[0]);
        }
    }
    if (error != 0) {
        return startFailed(file, error);
    }
    if (!elevate) {
        reapWhenEnded(child);
        return SUCCESS;
    }
    const int declined = awaitElevation(child, pipeEnds[0]);
    if (declined == kPkexecDismissed) {
        Log("ShellExecute Error %0x", static_cast<unsigned>(ECANCELED));
        return USERCANCELED;
    }
    return declined == 0 ? SUCCESS : startFailed(file, declined);
}

bool isAppLoaderRunning(const std::wstring& folder) {
    DIR* processes = ::opendir("/proc");
    if (processes == nullptr) {
        return false;
    }
    const std::string wanted = WideToUtf8(folder);
    bool running = false;
    while (const dirent* entry = ::readdir(processes)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') {
            continue;
        }
        char target[4096];
        const std::string link = std::string("/proc/") + entry->d_name + "/exe";
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        if (length <= 0) {
            continue;  // ended meanwhile, a kernel thread, or another user's process
        }
        std::string executable(target, static_cast<std::size_t>(length));
        // A program whose file was replaced while it runs still runs from this folder.
        constexpr char kDeleted[] = " (deleted)";
        if (executable.size() > sizeof kDeleted - 1 &&
            executable.compare(executable.size() - (sizeof kDeleted - 1), std::string::npos,
                               kDeleted) == 0) {
            executable.resize(executable.size() - (sizeof kDeleted - 1));
        }
        if (CompareNoCase(fileName(executable).c_str(), "ZOzar.exe") == 0 &&
            CompareNoCase(parentPath(executable).c_str(), wanted.c_str()) == 0) {
            running = true;
            break;
        }
    }
    ::closedir(processes);
    return running;
}

}  // namespace Launcher
