// Preloaded into a process under test (LD_PRELOAD): ends it with SIGKILL at one chosen rename,
// so a test can stop the launcher exactly between two steps of a save, with nothing flushed
// or cleaned up, as a power loss or a killed process would.
//
//   KILL_AT_RENAME        the file name (last path component) the rename gives
//   KILL_AT_RENAME_COUNT  which such rename, counted from 1 (1 when unset)
//   KILL_AT_RENAME_WHEN   "before": the new name is not given yet; otherwise just after
#include <dlfcn.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

using RenameFunction = int (*)(const char*, const char*);

bool namesTheFile(const char* path, const char* name) {
    const char* slash = std::strrchr(path, '/');
    return std::strcmp(slash != nullptr ? slash + 1 : path, name) == 0;
}

}  // namespace

extern "C" int rename(const char* oldPath, const char* newPath) {
    static const auto real = reinterpret_cast<RenameFunction>(dlsym(RTLD_NEXT, "rename"));
    static std::atomic<long> seen{0};
    const char* name = std::getenv("KILL_AT_RENAME");
    bool kill = false;
    if (name != nullptr && newPath != nullptr && namesTheFile(newPath, name)) {
        const char* count = std::getenv("KILL_AT_RENAME_COUNT");
        kill = ++seen == (count != nullptr ? std::atol(count) : 1);
    }
    const char* when = std::getenv("KILL_AT_RENAME_WHEN");
    if (kill && when != nullptr && std::strcmp(when, "before") == 0) {
        ::raise(SIGKILL);
    }
    const int result = real(oldPath, newPath);
    if (kill) {
        ::raise(SIGKILL);
    }
    return result;
}
