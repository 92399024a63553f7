/*
 * Exercises applyPatch end to end on real folders. The fixture writes an old and a new tree,
 * buildPatch turns their difference into patchFile, freshTarget copies the old tree into target,
 * and apply reads patchFile through a new PatchSource each time. Each test either builds the patch
 * or writes patchFile by hand, then resets the target before applying. Success is judged by
 * comparing snapshot(target) with snapshot(newDir). A refusal is judged by the expected error code
 * and by the target, and sometimes the scratch folder, being exactly as it was before.
 */
#include "PatchApply.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ExaPatchApply.h"
#include "FileIo.h"
#include "PatchBuild.h"
#include "PatchFormat.h"
#include "PatchSource.h"
#include "PatchTestSupport.h"

namespace expapply::testing {
namespace {

using fs::perms;

// An old and a new release folder with every kind of difference a release has: changed,
// added, removed and unchanged files, new and vanished folders, a permission change, an empty
// file, and a file and a folder that swap kinds.
class PatchApplyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // 3 << 20 is 3 MiB and 200 << 10 is 200 KiB; fixed seeds give the same bytes on every run,
        // so the summary counts and deltas are reproducible.
        const std::string game = sampleBytes(3 << 20, 1);
        const std::string level = sampleBytes(200 << 10, 2);
        writeFile(oldDir / "game.bin", game);
        writeFile(oldDir / "data/level1.pak", level);
        writeFile(oldDir / "data/readme.txt", "old readme");
        writeFile(oldDir / "config/settings.ini", "volume=7\n");
        // run.sh keeps its content and only goes from 0644 to 0755, so whether it counts as
        // changed depends on the platform keeping permission bits.
        writeFile(oldDir / "tools/run.sh", "#!/bin/sh\nexec ./game\n", perms(0644));
        writeFile(oldDir / "obsolete/old.dll", sampleBytes(10000, 3));
        writeFile(oldDir / "obsolete/nested/x.dat", "x");
        // becomes_folder is a file here and a folder in the new tree, and becomes_file is the
        // reverse, so the apply must clear one kind before making the other at the same path.
        writeFile(oldDir / "becomes_folder", "a file for now");
        writeFile(oldDir / "becomes_file/inside.txt", "inside");

        writeFile(newDir / "game.bin", editedBytes(game, 10));
        writeFile(newDir / "data/level1.pak", editedBytes(level, 11));
        writeFile(newDir / "data/readme.txt", "new readme, a little longer");
        writeFile(newDir / "data/level2.pak", sampleBytes(150 << 10, 4), perms(0600));
        // Byte-identical in both trees, so settings.ini is the one file counted unchanged on every
        // platform.
        writeFile(newDir / "config/settings.ini", "volume=7\n");
        writeFile(newDir / "tools/run.sh", "#!/bin/sh\nexec ./game\n", perms(0755));
        // An empty file makes the logs folder exist in the new tree and gives an added file of
        // zero length.
        writeFile(newDir / "logs/.keep", "");
        writeFile(newDir / "becomes_folder/inner.txt", "now a folder");
        writeFile(newDir / "becomes_file", "now a file");
    }

    // Options arrive by value and the level is forced to 3 whatever the caller passed, so every
    // build in these tests compresses alike.
    BuildSummary build(BuildOptions options = {}) {
        options.level = 3;
        return buildPatch(oldDir, newDir, patchFile, options);
    }

    // Removing first means no file left by an earlier case survives, so the target matches oldDir
    // exactly before each apply.
    void freshTarget() {
        fs::remove_all(target);
        fs::copy(oldDir, target, fs::copy_options::recursive);
    }

    // A new PatchSource per call means tests that rewrite patchFile between applies always read
    // its current bytes.
    ApplyResult apply(const ApplyOptions& options = {}) {
        PatchSource patch({patchFile});
        return applyPatch(patch, target, options);
    }

    // Members initialise in declaration order, so scratch must stay first for the paths below to
    // be built from its folder.
    ScratchFolder scratch;
    fs::path oldDir = scratch / "old";
    fs::path newDir = scratch / "new";
    fs::path target = scratch / "target";
    fs::path patchFile = scratch / "update.xpatch";
};

TEST_F(PatchApplyTest, TurnsTheOldFolderIntoTheNewOne) {
    struct Case {
        const char* name;
        uint64_t maxDeltaFileSize;
        unsigned threads;
    };
    // The first case allows deltas for files up to 1 GiB and builds with two threads; the second
    // passes 0 as that limit and builds with one thread.
    for (const Case& c : {Case{"deltas", uint64_t{1} << 30, 2}, Case{"whole files", 0, 1}}) {
        SCOPED_TRACE(c.name);
        BuildSummary summary =
            build({.threads = c.threads, .maxDeltaFileSize = c.maxDeltaFileSize});
        // run.sh only changes its permission bits, which Windows does not keep.
        const size_t modeChanges = keepsPermissionBits() ? 1 : 0;
        // With permission bits kept, modeChanges is 1, giving 4 changed and 1 unchanged; without
        // them, run.sh counts as unchanged, giving 3 and 2.
        EXPECT_EQ(summary.filesAdded, 4u);  // level2.pak, .keep, inner.txt, becomes_file
        EXPECT_EQ(summary.filesChanged, 3u + modeChanges);  // game.bin, level1.pak, readme.txt
        // The four removed are old.dll, nested/x.dat, the becomes_folder file and
        // becomes_file/inside.txt.
        EXPECT_EQ(summary.filesRemoved, 4u);
        EXPECT_EQ(summary.filesUnchanged, 2u - modeChanges);  // settings.ini
        EXPECT_EQ(summary.foldersMade, 2u);                   // logs, becomes_folder
        EXPECT_EQ(summary.foldersRemoved, 3u);  // obsolete, obsolete/nested, becomes_file

        freshTarget();
        ApplyResult result = apply();
        // ASSERT leaves the test on failure, so the second apply never runs over a half-written
        // target.
        ASSERT_EQ(result.code, EXAPATCH_SUCCESS) << result.message;
        EXPECT_EQ(snapshot(target), snapshot(newDir));

        // Applying again finds every file in its new state and changes nothing.
        result = apply();
        ASSERT_EQ(result.code, EXAPATCH_SUCCESS) << result.message;
        EXPECT_EQ(snapshot(target), snapshot(newDir));
    }
}

TEST_F(PatchApplyTest, FinishesAnApplicationThatStoppedHalfWay) {
    // The target becomes a mix: the new tree, but with the old game.bin put back and the obsolete
    // folder restored, as if only part of the patch had been applied.
    build();
    fs::copy(newDir, target, fs::copy_options::recursive);
    // copy_file with default options fails when the destination exists, so the new game.bin is
    // removed first.
    fs::remove(target / "game.bin");
    fs::copy_file(oldDir / "game.bin", target / "game.bin");
    fs::copy(oldDir / "obsolete", target / "obsolete", fs::copy_options::recursive);

    ApplyResult result = apply();
    ASSERT_EQ(result.code, EXAPATCH_SUCCESS) << result.message;
    EXPECT_EQ(snapshot(target), snapshot(newDir));
}

TEST_F(PatchApplyTest, RefusesATargetThatIsNotTheOldVersionAndChangesNothing) {
    build();
    const fs::path outside = scratch / "outside";
    struct Case {
        const char* name;
        std::function<bool()> damage;  // false: the platform cannot set this case up
        uint32_t code;
    };
    const std::vector<Case> cases = {
        {"changed file edited in place",
         [&] {
             // Flipping one bit at byte 1000 of the 200 KiB file keeps its size, so only the
             // content check can find the difference.
             std::string level = readFile(target / "data/level1.pak");
             level[1000] ^= 1;
             writeFile(target / "data/level1.pak", level);
             return true;
         },
         EXAPATCH_INVALID_FILE_FOUND},
        {"changed file grown",
         [&] {
             // One extra byte makes the size differ from what the patch expects.
             writeFile(target / "game.bin", readFile(target / "game.bin") + "x");
             return true;
         },
         EXAPATCH_INVALID_FILE_FOUND},
        {"changed file missing", [&] { return fs::remove(target / "game.bin"); },
         EXAPATCH_FILE_NOT_FOUND},
        {"removed file edited",
         [&] {
             // Same 10000-byte size but a different seed, so old.dll can be told apart only by
             // content; the apply must refuse rather than delete it.
             writeFile(target / "obsolete/old.dll", sampleBytes(10000, 9));
             return true;
         },
         EXAPATCH_INVALID_FILE_FOUND},
        {"folder where a changed file belongs",
         [&] {
             fs::remove(target / "data/readme.txt");
             // An empty folder of the same name takes the file's place; create_directory's result
             // tells the loop whether this setup worked.
             return fs::create_directory(target / "data/readme.txt");
         },
         EXAPATCH_INVALID_FILE_FOUND},
        {"folder replaced by a link leading outside the target",
         [&] {
             // The data contents are copied outside first, so the link leads to a tree that still
             // matches the old files.
             fs::copy(target / "data", outside, fs::copy_options::recursive);
             fs::remove_all(target / "data");
             std::error_code unsupported;
             // The error_code overload reports platforms that cannot make links, so the case is
             // skipped rather than throwing.
             fs::create_directory_symlink(outside, target / "data", unsupported);
             return !unsupported;
         },
         EXAPATCH_INVALID_FILE_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the link case creates outside, so it is cleared each round to keep later cases from
        // seeing a stale folder.
        fs::remove_all(outside);
        freshTarget();
        if (!c.damage()) {
            continue;
        }
        auto before = snapshot(target);
        // When nothing exists outside, the baseline is an empty map and the check at the end is
        // skipped.
        auto outsideBefore = fs::exists(outside) ? snapshot(outside) : decltype(before){};

        ApplyResult result = apply();
        EXPECT_EQ(result.code, c.code) << result.message;
        EXPECT_EQ(snapshot(target), before);
        if (fs::exists(outside)) {
            EXPECT_EQ(snapshot(outside), outsideBefore);
        }
    }
}

TEST_F(PatchApplyTest, RefusesDamagedOrForeignPatchesAndChangesNothing) {
    build();
    const std::vector<uint8_t> good = readBytes(patchFile);
    // `<<` binds tighter than `|`, so this reads three little-endian bytes at offsets 16 to 18;
    // for example, 0x10, 0x02, 0x00 give 0x0210 = 528.
    const size_t tableSize = good[16] | good[17] << 8 | good[18] << 16;
    const size_t payloadStart = kHeaderSize + tableSize;
    // This guarantees a non-empty payload region, so the payload cases below exist and cutting the
    // last byte lands inside a payload.
    ASSERT_LT(payloadStart, good.size());

    auto truncated = [&](size_t size) {
        return std::vector<uint8_t>(good.begin(), good.begin() + size);
    };
    // Toggles bit 4 of one byte in a copy, leaving the size unchanged.
    auto flipped = [&](size_t at) {
        std::vector<uint8_t> bytes = good;
        bytes[at] ^= 0x10;
        return bytes;
    };
    auto appended = good;
    appended.push_back(0);
    const std::string text = "just some text that happens to sit where the patch should be\n";

    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        std::vector<uint32_t> codes;  // any of these
    };
    std::vector<Case> cases = {
        {"empty file", {}, {EXAPATCH_INVALID_PATCH_FILE}},
        {"text file",
         std::vector<uint8_t>(text.begin(), text.end()),
         {EXAPATCH_INVALID_PATCH_FILE}},
        {"zstd frame",
         {0x28, 0xB5, 0x2F, 0xFD, 0, 0, 0, 0, 0, 0, 0, 0},
         {EXAPATCH_INVALID_PATCH_FILE}},
        {"cut inside the magic", truncated(5), {EXAPATCH_INVALID_PATCH_FILE}},
        {"cut inside the header", truncated(40), {EXAPATCH_UNEXPECTED_EOF}},
        {"cut inside the table", truncated(kHeaderSize + tableSize / 2), {EXAPATCH_UNEXPECTED_EOF}},
        {"cut inside the payloads", truncated(good.size() - 1), {EXAPATCH_UNEXPECTED_EOF}},
        {"extra byte at the end", appended, {EXAPATCH_CORRUPT_PATCH_FILE}},
        {"bit flipped in the magic", flipped(2), {EXAPATCH_INVALID_PATCH_FILE}},
        {"bit flipped in the version", flipped(8), {EXAPATCH_NOT_SUPPORTED}},
        {"bit flipped in the flags", flipped(10), {EXAPATCH_CORRUPT_PATCH_FILE}},
        {"bit flipped in the entry count", flipped(12), {EXAPATCH_CORRUPT_PATCH_FILE}},
        {"bit flipped in the table size", flipped(17), {EXAPATCH_CORRUPT_PATCH_FILE}},
        {"bit flipped in the digest", flipped(40), {EXAPATCH_CORRUPT_PATCH_FILE}},
        {"bit flipped in the table",
         flipped(kHeaderSize + tableSize / 2),
         {EXAPATCH_CORRUPT_PATCH_FILE}},
    };
    // Payload damage is found while decoding or by the new file's digest, before anything is
    // put into place.
    for (size_t at = payloadStart; at < good.size(); at += (good.size() - payloadStart) / 40 + 1) {
        // The step is the payload length over 40, plus 1, so at most about 40 positions are tried;
        // a 100000-byte payload gives a step of 2501 and exactly 40 positions.
        cases.push_back({"bit flipped in the payloads at " + std::to_string(at),
                         flipped(at),
                         {EXAPATCH_CORRUPT_PATCH_FILE, EXAPATCH_POST_PATCH_VERIFY_FAILED}});
    }

    // Every case must leave the target untouched, so one fresh copy and one snapshot serve them
    // all.
    freshTarget();
    const auto before = snapshot(target);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(patchFile, c.bytes);
        ApplyResult result = apply();
        // A case passes if the code matches any entry in its list.
        EXPECT_TRUE(std::find(c.codes.begin(), c.codes.end(), result.code) != c.codes.end())
            << "code " << result.code << ": " << result.message;
        EXPECT_EQ(snapshot(target), before);
    }
}

// A patch written by hand: one add entry per path, each carrying the same small file.
std::vector<uint8_t> handMadePatch(const std::vector<PatchEntry>& shapes,
                                   const std::string& content) {
    // Compressed once at level 3 into a buffer sized by ZSTD_compressBound, then shrunk to the
    // compressed length; every entry with a payload shares these bytes.
    std::vector<uint8_t> payload(ZSTD_compressBound(content.size()));
    payload.resize(
        ZSTD_compress(payload.data(), payload.size(), content.data(), content.size(), 3));
    std::vector<PatchEntry> entries = shapes;
    // The table is encoded once only to measure it. Because bytes is sized from this length, the
    // table re-encoded after the offsets are filled must come out the same length.
    size_t tableSize = encodeTable(entries).size();
    uint64_t offset = kHeaderSize + tableSize;
    for (PatchEntry& entry : entries) {
        if (hasPayload(entry.kind)) {
            // All entries point at the same offset just past the table, where the one payload is
            // stored.
            entry.payloadOffset = offset;
            entry.payloadSize = payload.size();
            entry.newDigest = sha256Of(content.data(), content.size());
            // A newSize the caller set is kept; zero means the content's own length.
            if (entry.newSize == 0) {
                entry.newSize = content.size();
            }
        }
    }
    uint64_t total = kHeaderSize + tableSize + payload.size();
    std::vector<uint8_t> table = encodeTable(entries);
    auto header = encodeHeader(static_cast<uint32_t>(entries.size()), table, total);
    std::vector<uint8_t> bytes(total);
    // The layout is the header, then the table, then the payload, which together fill exactly
    // total bytes.
    auto end = std::copy(header.begin(), header.end(), bytes.begin());
    end = std::copy(table.begin(), table.end(), end);
    std::copy(payload.begin(), payload.end(), end);
    return bytes;
}

TEST_F(PatchApplyTest, RefusesPathsThatLeaveTheTargetFolder) {
    freshTarget();
    const auto before = snapshot(target);
    // The scratch listing catches anything written next to the target, which snapshot(target)
    // alone cannot see.
    const auto scratchBefore = listing(scratch.path());
    struct Case {
        EntryKind kind;
        std::string path;
    };
    // Covers parent steps, an absolute path inside scratch, a backslash and a drive form, empty
    // and dot components, a trailing slash, an empty path, a non-UTF-8 byte, the .expapply-tmp
    // suffix, and non-add kinds.
    const std::vector<Case> cases = {
        {EntryKind::addFile, "../escaped.txt"},
        {EntryKind::addFile, "data/../../escaped.txt"},
        {EntryKind::addFile, (scratch / "escaped.txt").generic_string()},
        {EntryKind::addFile, "..\\escaped.txt"},
        {EntryKind::addFile, "C:escaped.txt"},
        {EntryKind::addFile, "data//escaped.txt"},
        {EntryKind::addFile, "data/./escaped.txt"},
        {EntryKind::addFile, "data/"},
        {EntryKind::addFile, ""},
        {EntryKind::addFile, "bad\xff.txt"},
        {EntryKind::addFile, "game.bin.expapply-tmp"},
        {EntryKind::makeFolder, "../made"},
        {EntryKind::removeFile, "../old/game.bin"},
        {EntryKind::removeFolder, ".."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        writeBytes(patchFile, handMadePatch({{.kind = c.kind, .path = c.path}}, "escaped"));
        ApplyResult result = apply();
        EXPECT_EQ(result.code, EXAPATCH_CORRUPT_PATCH_FILE) << result.message;
        // patchFile did not exist when scratchBefore was taken, so removing it keeps the listing
        // comparison that follows equal.
        fs::remove(patchFile);
        EXPECT_EQ(snapshot(target), before);
        EXPECT_EQ(listing(scratch.path()), scratchBefore);
    }
}

TEST_F(PatchApplyTest, StopRequestedThroughProgressLeavesTheOldFolder) {
    build();
    struct Case {
        const char* name;
        uint32_t stopAt;  // first progress value at or above which the caller says stop
    };
    for (const Case& c : {Case{"while checking old files", 0},
                          Case{"while writing new files", EXAPATCH_PROGRESS_UNITS / 2}}) {
        SCOPED_TRACE(c.name);
        freshTarget();
        const auto before = snapshot(target);
        std::vector<uint32_t> reports;
        ApplyOptions options;
        options.workerThreads = 1;
        options.readBufferSize = 64 << 10;
        options.progress = [&](uint32_t completed) {
            reports.push_back(completed);
            // With stopAt 0, `completed < 0` is never true for an unsigned value, so the first
            // report stops the apply; with half the units, it stops at the first report at or
            // above half.
            return completed < c.stopAt;
        };
        ApplyResult result = apply(options);
        EXPECT_EQ(result.code, EXAPATCH_USER_CANCEL) << result.message;
        EXPECT_EQ(snapshot(target), before);
        // A last report below the whole shows the apply stopped before reporting completion.
        EXPECT_LT(reports.back(), EXAPATCH_PROGRESS_UNITS);
    }
}

TEST_F(PatchApplyTest, ReportsProgressUpToTheWholeOnTheCallingThread) {
    build();
    freshTarget();
    std::vector<uint32_t> reports;
    const auto caller = std::this_thread::get_id();
    ApplyOptions options;
    options.progress = [&](uint32_t completed) {
        // Each report must arrive on the thread that called applyPatch, even though the worker
        // thread count is left at its default here.
        EXPECT_EQ(std::this_thread::get_id(), caller);
        reports.push_back(completed);
        return true;
    };
    ASSERT_EQ(apply(options).code, EXAPATCH_SUCCESS);
    ASSERT_FALSE(reports.empty());
    // Reports never decrease, and the last one equals EXAPATCH_PROGRESS_UNITS.
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_EQ(reports.back(), EXAPATCH_PROGRESS_UNITS);
}

}  // namespace
}  // namespace expapply::testing
