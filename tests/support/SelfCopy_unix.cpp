/*
 * Copies the running executable into the target folder and spawns the copy with a gtest filter for
 * the current test and the marker variable set. It then collects the copy's standard output and
 * error together, and its exit status. The marker is what inCopiedRun reads inside the copy, so
 * there the test takes its inner branch instead of starting another copy.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include "support/EnvironmentEntries_unix.h"
#include "support/SelfCopy.h"

namespace LauncherTest {

namespace {

constexpr const char* kCopyMarker = "LAUNCHER_TEST_IN_COPY";

}  // namespace

bool inCopiedRun() {
    const char* marker = std::getenv(kCopyMarker);
    // Only the exact value "1" counts.
    return marker != nullptr && std::strcmp(marker, "1") == 0;
}

CopiedRun runCurrentTestInCopy(const std::filesystem::path& folder, const std::string& name,
                               const EnvironmentList& environment) {
    CopiedRun run;
    // /proc/self/exe is the Linux link to this process's own executable.
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    const auto copy = folder / name;
    std::filesystem::create_directories(folder);
    // overwrite_existing replaces a copy left behind by an earlier run.
    std::filesystem::copy_file(self, copy, std::filesystem::copy_options::overwrite_existing);

    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        run.output = "pipe failed";
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    // Standard output and error both go into the one pipe, so `output` holds them interleaved as
    // the copy wrote them.
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);

    const std::string program = copy.string();
    const std::string filter = "--gtest_filter=" + currentTestFilter();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    EnvironmentList changes = environment;
    // The marker is appended last, and later changes for the same name win in environmentEntries,
    // so it overrides any marker the caller passes.
    changes.emplace_back(kCopyMarker, "1");
    std::vector<std::string> envText = environmentEntries(changes);
    std::vector<char*> envp;
    for (auto& entry : envText) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    pid_t child = -1;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        // posix_spawn returns its error number instead of setting errno, hence strerror(spawned).
        run.output = std::string("spawn failed: ") + std::strerror(spawned);
        return run;
    }
    // The write end was closed above, so the read loop reaches end of file once the copy and its
    // children close the pipe.
    char buffer[4096];
    ssize_t got = 0;
    // A read error, including one caused by a signal, ends the loop just as end of file does.
    while ((got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0) {
        run.output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A copy that a signal ended reports 128 plus the signal number, as shells do; for example
    // SIGABRT (6) gives 134.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

}  // namespace LauncherTest
