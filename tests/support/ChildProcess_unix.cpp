/*
 * Starts a program with posix_spawn, with its standard output sent into a pipe that this process
 * reads to end of file before it reaps the child with waitpid. The environment comes from
 * environmentEntries, so the child sees this process's variables with the requested changes
 * applied. argv and envp point into local string vectors, which must stay alive until the spawn
 * call returns.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "support/EnvironmentEntries_unix.h"

namespace LauncherTest {

namespace {

// Builds the null-terminated pointer array that argv and envp need. The pointers refer into
// `texts`, so `texts` must stay alive and unchanged until posix_spawn returns.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

}  // namespace

ChildRun runChild(const std::filesystem::path& executable,
                  const std::vector<std::string>& arguments,
                  const std::filesystem::path& workingDirectory,
                  const ChildEnvironment& environment) {
    ChildRun run;
    int output[2];
    // O_CLOEXEC keeps both pipe ends out of the child, except the copy that dup2 makes its
    // standard output; a dup2 result does not carry the close-on-exec flag.
    if (pipe2(output, O_CLOEXEC) != 0) {
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());

    std::vector<std::string> argumentTexts{executable.string()};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environmentTexts = environmentEntries(environment);
    std::vector<char*> argv = pointers(argumentTexts);
    std::vector<char*> envp = pointers(environmentTexts);

    pid_t child = 0;
    const int spawned =
        posix_spawn(&child, executable.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed here, or read would never see end of file while this
    // process still holds the pipe open.
    close(output[1]);
    if (spawned != 0) {
        close(output[0]);
        return run;
    }

    char buffer[4096];
    for (;;) {
        const ssize_t count = read(output[0], buffer, sizeof(buffer));
        if (count > 0) {
            run.standardOutput.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            break;
        }
    }
    close(output[0]);

    int status = 0;
    // The wait is retried only when a signal interrupts it. exitCode stays -1 for a child that a
    // signal ended.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    }
    return run;
}

}  // namespace LauncherTest
