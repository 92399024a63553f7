// expapply-apply PATCH TARGET_DIR: applies a patch through the library's exported entry
// points, loaded and bound by name the way the launcher does.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "ExaPatchApply.h"
#include "PatchError.h"
#include "PatchLibrary.h"
#include "PatchPath.h"

namespace {

// Only progress events print anything. context points at the last percent printed.
int32_t EXAPATCH_CALL printProgress(uint32_t id, void* data, void* context) {
    if (id == EXAPATCH_CALLBACK_PROGRESS) {
        auto* last = static_cast<uint32_t*>(context);
        // completed is scaled so that 32768 means done: 16384 * 100 >> 15 = 50.
        uint32_t percent = static_cast<const ExaPatchProgress*>(data)->completed * 100u >> 15;
        // Reprints only when the whole percent changes; "\r" overwrites the same line.
        if (percent != *last) {
            *last = percent;
            std::fprintf(stderr, "\r%3u%%", percent);
            if (percent == 100) {
                std::fputc('\n', stderr);
            }
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // --progress is recognised only as the first of exactly three arguments.
    bool progress = argc == 4 && std::strcmp(argv[1], "--progress") == 0;
    if (argc != 3 && !progress) {
        std::fprintf(stderr, "usage: expapply-apply [--progress] PATCH TARGET_DIR\n");
        return 2;
    }
    // The last two arguments are the patch and the target in both forms of the command line.
    std::wstring patch = expapply::wideFromPath(argv[argc - 2]);
    std::wstring target = expapply::wideFromPath(argv[argc - 1]);
    const wchar_t* parts[] = {patch.c_str()};

    uint32_t code = EXAPATCH_SUCCESS;
    try {
        const expapply::PatchLibrary& library = expapply::loadPatchLibrary();
        ExaPatchStream* stream = nullptr;
        code = library.openFileArrayAsStreamW(&stream, parts, 1, 1, 0);
        if (code == EXAPATCH_SUCCESS) {
            ExaPatchChannel channel = library.open();
            // A zero channel is reported as out of memory.
            if (channel == 0) {
                code = EXAPATCH_OUT_OF_MEMORY;
            } else {
                // 101 matches no percent the first event can give, so the first report always
                // prints.
                uint32_t lastPercent = 101;
                library.setBuffering(channel, 0x4000, 0, 0);
                code = library.doEntireFile(channel, stream, target.c_str(), 0, 0, 0, 0, 0x200,
                                            progress ? printProgress : nullptr, &lastPercent);
                // The channel is closed before the stream, whatever doEntireFile returned.
                library.close(channel);
            }
            library.closeStream(stream);
        }
    } catch (const expapply::PatchError& error) {
        std::fprintf(stderr, "expapply-apply: %s\n", error.what());
        return 1;
    }
    if (code != EXAPATCH_SUCCESS) {
        std::fprintf(stderr, "expapply-apply: failed with code %u\n", code);
        return 1;
    }
    return 0;
}
