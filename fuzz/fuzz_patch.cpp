// A difference file as it arrives from the content delivery network, applied through the
// patch library (loaded from beside the program, as the launcher loads it) to a copy of a
// small fixed old folder. Whatever the file declares, nothing may appear outside that folder,
// and allocations beyond the fuzzer's memory limits are findings.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "FuzzSupport.h"
#include "patch/RTPatch.h"

namespace {

namespace fs = std::filesystem;

// The old release every seed was built against (see make-seeds): a few small files, one in a
// subfolder, one larger than a zstd block so that deltas span blocks.
void writeOldRelease(const fs::path& folder) {
    fs::create_directories(folder / "data");
    LauncherFuzz::writeFile(folder / "game.bin", "old game binary\n");
    LauncherFuzz::writeFile(folder / "readme.txt", "version 1\n");
    LauncherFuzz::writeFile(folder / "data" / "table.dat", "alpha beta gamma\n");
    std::string large;
    for (int line = 0; large.size() < 200000; ++line) {
        large += "line " + std::to_string(line) + " of the old level file\n";
    }
    LauncherFuzz::writeFile(folder / "data" / "level.dat", large);
}

const fs::path& oldRelease() {
    static const fs::path folder = [] {
        const fs::path made = LauncherFuzz::workFolder() / "old";
        LauncherFuzz::freshFolder(made);
        writeOldRelease(made);
        return made;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Bound before fuzzing starts, so its code is counted from the first input on.
    if (!Launcher::canLoadPatchLibrary()) {
        std::abort();
    }
    if (std::getenv("LAUNCHER_FUZZ_WRITE_OLD_RELEASE") != nullptr) {
        writeOldRelease(std::getenv("LAUNCHER_FUZZ_WRITE_OLD_RELEASE"));
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static LauncherFuzz::QuietRun run;
    const fs::path root = LauncherFuzz::workFolder() / "patch";
    const fs::path patch = root / "update.rtp";
    const fs::path target = root / "Game";
    LauncherFuzz::freshFolder(root);
    fs::copy(oldRelease(), target, fs::copy_options::recursive);
    LauncherFuzz::writeFile(patch, std::string_view(reinterpret_cast<const char*>(data), size));

    Launcher::applyRTP(patch.wstring(), target.wstring() + L"/");

    LauncherFuzz::requireContained(root, target, {patch});
    LauncherFuzz::dropQueuedEvents();
    return 0;
}
