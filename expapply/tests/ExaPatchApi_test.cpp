// The library as the launcher meets it: loaded by file name, its six entry points bound by
// their exported names.

#include "ExaPatchApply.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "PatchBuild.h"
#include "PatchLibrary.h"
#include "PatchPath.h"
#include "PatchTestSupport.h"

namespace expapply::testing {
namespace {

const PatchLibrary& library() {
    return loadPatchLibrary();
}

// Per-call record of what the library passed to the callback, plus the value the callback returns.
struct CallbackLog {
    std::vector<uint32_t> ids;
    std::vector<uint32_t> structSizes;
    std::vector<uint32_t> progress;
    int32_t answer = 0;
};

int32_t EXAPATCH_CALL recordCallback(uint32_t id, void* data, void* context) {
    auto* log = static_cast<CallbackLog*>(context);
    log->ids.push_back(id);
    // The launcher reads the 32-bit value at byte offset 4 of the data.
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t value = 0;
    // Reading the raw bytes at offset 4, rather than through the struct, checks the layout the
    // launcher depends on; memcpy avoids any alignment assumption.
    std::memcpy(&value, bytes + 4, sizeof(value));
    log->progress.push_back(value);
    log->structSizes.push_back(static_cast<const ExaPatchProgress*>(data)->structSize);
    return log->answer;
}

class ExaPatchApiTest : public ::testing::Test {
protected:
    // The old tree has a 1 MiB game.bin and data/gone.txt; the new tree has an edited game.bin and
    // data/added.txt. The patch therefore holds a change, a removal and an addition, and the
    // target starts as a copy of the old tree.
    void SetUp() override {
        writeFile(scratch / "old/game.bin", sampleBytes(1 << 20, 1));
        writeFile(scratch / "old/data/gone.txt", "gone");
        writeFile(scratch / "new/game.bin", editedBytes(readFile(scratch / "old/game.bin"), 2));
        writeFile(scratch / "new/data/added.txt", "added");
        buildPatch(scratch / "old", scratch / "new", patchFile, {.level = 3});
        fs::copy(scratch / "old", target, fs::copy_options::recursive);
    }

    // Opens the patch, applies it to `folder` and closes everything, with the arguments the
    // launcher passes.
    uint32_t applyLikeTheLauncher(const std::vector<fs::path>& parts, const fs::path& folder,
                                  CallbackLog* log) {
        // The wide strings stay alive in `wide` while `paths` points into their buffers.
        std::vector<std::wstring> wide;
        for (const auto& part : parts) {
            wide.push_back(wideFromPath(part));
        }
        std::vector<const wchar_t*> paths;
        for (const auto& text : wide) {
            paths.push_back(text.c_str());
        }
        ExaPatchStream* stream = nullptr;
        uint32_t code = library().openFileArrayAsStreamW(&stream, paths.data(),
                                                         static_cast<uint32_t>(paths.size()), 1, 0);
        // On failure the stream out-parameter must be left null.
        if (code != EXAPATCH_SUCCESS) {
            EXPECT_EQ(stream, nullptr);
            return code;
        }
        ExaPatchChannel channel = library().open();
        EXPECT_NE(channel, 0u);
        library().setBuffering(channel, 0x4000, 0, 0);
        // Flag value 0x200 and the 0x4000 buffering match the launcher. The callback is passed
        // only when a log is given, with the log as its context.
        code = library().doEntireFile(channel, stream, wideFromPath(folder).c_str(), 0, 0, 0, 0,
                                      0x200, log ? recordCallback : nullptr, log);
        // Channel and stream are closed whatever the apply returned, and each close must succeed.
        EXPECT_EQ(library().close(channel), EXAPATCH_SUCCESS);
        EXPECT_EQ(library().closeStream(stream), EXAPATCH_SUCCESS);
        return code;
    }

    ScratchFolder scratch;
    fs::path patchFile = scratch / "update.xpatch";
    fs::path target = scratch / "target";
};

TEST_F(ExaPatchApiTest, AppliesToTheCurrentDirectoryAndReportsProgressThroughTheCallback) {
    // The launcher makes the target the current directory and passes ".".
    const fs::path previous = fs::current_path();
    // The current directory is restored before any assertion, so a failing assertion cannot leave
    // later tests running inside the target.
    fs::current_path(target);
    CallbackLog log;
    uint32_t code = applyLikeTheLauncher({patchFile}, ".", &log);
    fs::current_path(previous);

    ASSERT_EQ(code, EXAPATCH_SUCCESS);
    EXPECT_EQ(snapshot(target), snapshot(scratch / "new"));
    ASSERT_FALSE(log.ids.empty());
    EXPECT_TRUE(std::all_of(log.ids.begin(), log.ids.end(),
                            [](uint32_t id) { return id == EXAPATCH_CALLBACK_PROGRESS; }));
    EXPECT_TRUE(std::all_of(log.structSizes.begin(), log.structSizes.end(),
                            [](uint32_t size) { return size == sizeof(ExaPatchProgress); }));
    // Progress must never go backwards and must end at the full EXAPATCH_PROGRESS_UNITS.
    EXPECT_TRUE(std::is_sorted(log.progress.begin(), log.progress.end()));
    EXPECT_EQ(log.progress.back(), EXAPATCH_PROGRESS_UNITS);
}

TEST_F(ExaPatchApiTest, CallbackAnsweringOneCancelsAndKeepsTheOldFiles) {
    const auto before = snapshot(target);
    CallbackLog log;
    // Every callback answers stop, so the first progress report cancels, and the target must equal
    // its snapshot from before.
    log.answer = EXAPATCH_CALLBACK_STOP;
    EXPECT_EQ(applyLikeTheLauncher({patchFile}, target, &log), EXAPATCH_USER_CANCEL);
    EXPECT_EQ(snapshot(target), before);
}

TEST_F(ExaPatchApiTest, ReadsAPatchSplitIntoSeveralFiles) {
    std::string bytes = readFile(patchFile);
    std::vector<fs::path> parts;
    // Each part is a third of the file plus one byte, giving three parts with a shorter last one;
    // e.g. 1000 bytes split into 334, 334 and 332.
    for (size_t at = 0, part = 0; at < bytes.size(); at += bytes.size() / 3 + 1, ++part) {
        parts.push_back(scratch / ("part" + std::to_string(part)));
        writeFile(parts.back(), bytes.substr(at, bytes.size() / 3 + 1));
    }
    ASSERT_EQ(applyLikeTheLauncher(parts, target, nullptr), EXAPATCH_SUCCESS);
    EXPECT_EQ(snapshot(target), snapshot(scratch / "new"));
}

TEST_F(ExaPatchApiTest, HandlesNamesOutsideAscii) {
    // Non-ASCII names for both the patch and the target folder exercise the conversions through
    // UTF-16 on 16-bit wchar_t and UTF-32 elsewhere.
    const fs::path patch = scratch.path() / fs::path(u8"p\u00e4tch-\u30d1\u30c3\u30c1.xpatch");
    const fs::path folder = scratch.path() / fs::path(u8"ziel-\u76ee\u6a19");
    fs::rename(patchFile, patch);
    fs::rename(target, folder);
    ASSERT_EQ(applyLikeTheLauncher({patch}, folder, nullptr), EXAPATCH_SUCCESS);
    EXPECT_EQ(snapshot(folder), snapshot(scratch / "new"));
}

TEST_F(ExaPatchApiTest, ReportsMissingFilesAndBadArgumentsAsCodes) {
    // A missing patch file and a missing target folder both come back as FILE_NOT_FOUND.
    EXPECT_EQ(applyLikeTheLauncher({scratch / "no-such.xpatch"}, target, nullptr),
              EXAPATCH_FILE_NOT_FOUND);
    EXPECT_EQ(applyLikeTheLauncher({patchFile}, scratch / "no-such-folder", nullptr),
              EXAPATCH_FILE_NOT_FOUND);

    const std::wstring path = wideFromPath(patchFile);
    const wchar_t* paths[] = {path.c_str()};
    const wchar_t* noPath[] = {nullptr};
    ExaPatchStream* stream = nullptr;
    // A null out-pointer, a zero count and a null path entry are each refused as invalid
    // parameters.
    EXPECT_EQ(library().openFileArrayAsStreamW(nullptr, paths, 1, 1, 0),
              EXAPATCH_INVALID_PARAMETER);
    EXPECT_EQ(library().openFileArrayAsStreamW(&stream, paths, 0, 1, 0),
              EXAPATCH_INVALID_PARAMETER);
    EXPECT_EQ(library().openFileArrayAsStreamW(&stream, noPath, 1, 1, 0),
              EXAPATCH_INVALID_PARAMETER);

    ASSERT_EQ(library().openFileArrayAsStreamW(&stream, paths, 1, 1, 0), EXAPATCH_SUCCESS);
    ExaPatchChannel channel = library().open();
    const std::wstring folder = wideFromPath(target);
    EXPECT_EQ(library().doEntireFile(channel, stream, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr),
              EXAPATCH_INVALID_PARAMETER);
    // channel + 1000 is a handle that was never issued.
    EXPECT_EQ(library().doEntireFile(channel + 1000, stream, folder.c_str(), 0, 0, 0, 0, 0, nullptr,
                                     nullptr),
              EXAPATCH_INVALID_HANDLE);
    // A pointer to something that is not a stream must be refused as an invalid handle.
    auto* foreignStream = reinterpret_cast<ExaPatchStream*>(&channel);
    EXPECT_EQ(library().doEntireFile(channel, foreignStream, folder.c_str(), 0, 0, 0, 0, 0, nullptr,
                                     nullptr),
              EXAPATCH_INVALID_HANDLE);
    // Handle 0 is never valid, since open must return a nonzero channel.
    EXPECT_EQ(library().setBuffering(0, 0x4000, 0, 0), EXAPATCH_INVALID_HANDLE);

    EXPECT_EQ(library().close(channel), EXAPATCH_SUCCESS);
    // After closing, the channel is refused on a second close and by doEntireFile.
    EXPECT_EQ(library().close(channel), EXAPATCH_INVALID_HANDLE);
    EXPECT_EQ(
        library().doEntireFile(channel, stream, folder.c_str(), 0, 0, 0, 0, 0, nullptr, nullptr),
        EXAPATCH_INVALID_HANDLE);
    EXPECT_EQ(library().closeStream(stream), EXAPATCH_SUCCESS);
    // Closing a stream twice gives invalid handle the second time.
    EXPECT_EQ(library().closeStream(stream), EXAPATCH_INVALID_HANDLE);
    EXPECT_EQ(library().close(0), EXAPATCH_INVALID_HANDLE);
}

}  // namespace
}  // namespace expapply::testing
