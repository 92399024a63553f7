#include "patch/ArchivePolicy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ZipTestSupport.h"
#include "patch/ArchiveCheck.h"
#include "patch/ArchiveValidation.h"
#include "patch/Unzip.h"
#include "util/Platform.h"

namespace Launcher {
namespace {

using namespace ZipTest;
using Fields = std::vector<std::pair<std::string, std::string>>;

TEST(ArchivePolicyTest, AcceptsNamesThatEverySystemWritesBelowTheFolder) {
    struct Case {
        const char* name;
        bool isFolder;
        bool accepted;
    };
    const Case cases[] = {
        {"game.swf", false, true},
        {"data/level 1/map.bin", false, true},
        {"data\\level\\map.bin", false, true},
        {"./data//x.bin", false, true},
        {"\xC3\x96lbild.txt", false, true},
        {"data/", true, true},
        {"", true, true},
        // Nothing named below the folder.
        {"", false, false},
        {"./", false, false},
        // Out of the folder.
        {"../x", false, false},
        {"a/../b", false, false},
        {"/etc/x", false, false},
        {"\\x", false, false},
        {"C:\\x", false, false},
        {"C:x", false, false},
        // Read otherwise by Windows: a trailing dot or blank is dropped, ':' names a stream.
        {"data./b.txt", false, false},
        {"data /b.txt", false, false},
        {"game.swf:hidden", false, false},
        {"CON", false, false},
        {"logs/nul.txt", false, false},
        {"lpt1", false, false},
        {"a?b", false, false},
        {"a*b", false, false},
        {"tab\there", false, false},
        // Not UTF-8.
        {"\x99lbild.txt", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ArchivePolicy::isAcceptableName(c.name, c.isFolder), c.accepted);
    }
    EXPECT_FALSE(ArchivePolicy::isAcceptableName(std::string("nul\0byte", 8), false));
    // A device name is one whatever its case or extension; a longer stem is none.
    EXPECT_FALSE(ArchivePolicy::isAcceptableName("Aux.dat", false));
    EXPECT_TRUE(ArchivePolicy::isAcceptableName("auxiliary.dat", false));
    EXPECT_TRUE(ArchivePolicy::isAcceptableName("com10", false));
}

TEST(ArchivePolicyTest, AcceptsRelativeLinkTextsWithDotsOnlyAtTheStart) {
    for (const char* text : {"b.txt", "../b.txt", "../../data/b.txt", "./x", "sub\\x"}) {
        EXPECT_TRUE(ArchivePolicy::isAcceptableLinkText(text)) << text;
    }
    for (const char* text : {"", "/etc", "\\etc", "C:\\Windows", "C:x", "x/../y", "x/.."}) {
        EXPECT_FALSE(ArchivePolicy::isAcceptableLinkText(text)) << text;
    }
}

TEST(ArchivePolicyTest, TakesUnflaggedNamesThatAreNoUtf8AsTheDosCodePage) {
    constexpr std::uint32_t kUtf8Flag = 1u << 11;
    // Code page 437: 0x99 is Ö, 0x81 ü, 0xE1 ß, 0xB0 a shade block.
    EXPECT_EQ(entryNameText("\x99lbild.txt", 0), "\xC3\x96lbild.txt");
    EXPECT_EQ(entryNameText("gr\x81\xE1\xB0", 0), "gr\xC3\xBC\xC3\x9F\xE2\x96\x91");
    // UTF-8, flagged or not, stays as it is; a flagged name that is none is left to be
    // refused.
    EXPECT_EQ(entryNameText("\xC3\x96lbild.txt", 0), "\xC3\x96lbild.txt");
    EXPECT_EQ(entryNameText("\xC3\x96lbild.txt", kUtf8Flag), "\xC3\x96lbild.txt");
    EXPECT_EQ(entryNameText("\x99lbild.txt", kUtf8Flag), "\x99lbild.txt");
    EXPECT_EQ(entryNameText("plain/name.txt", 0), "plain/name.txt");
}

TEST(ArchivePolicyTest, FollowsTheArchivesOwnLinksAndSumsTheSizes) {
    ArchivePolicy policy;
    EXPECT_TRUE(policy.admitEntry("real/a.txt", ZipEntryType::file, 10));
    EXPECT_TRUE(policy.admitEntry("data", ZipEntryType::link, 4));
    EXPECT_TRUE(policy.admitLinkTarget("data", "real"));
    // Written through the link, into real/: inside.
    EXPECT_TRUE(policy.admitEntry("data/b.txt", ZipEntryType::file, 5));
    EXPECT_TRUE(policy.admitEntry("real/up", ZipEntryType::link, 2));
    EXPECT_TRUE(policy.admitLinkTarget("real/up", ".."));
    // data/up/.. is real/up/.. is the top: one more ".." leads out.
    EXPECT_FALSE(policy.admitEntry("DATA/up/../../x", ZipEntryType::file, 1));
    EXPECT_TRUE(policy.admitEntry("l1", ZipEntryType::link, 2));
    EXPECT_TRUE(policy.admitLinkTarget("l1", "l2"));
    EXPECT_TRUE(policy.admitEntry("l2", ZipEntryType::link, 2));
    // l2 -> l1 -> l2 ... never arrives anywhere.
    EXPECT_FALSE(policy.admitLinkTarget("l2", "l1"));
    EXPECT_FALSE(
        policy.admitEntry("long", ZipEntryType::link, ArchivePolicy::kMaxLinkTargetSize + 1));

    // Every entry admitted so far counts, the link whose target was refused too.
    EXPECT_EQ(policy.entryCount(), 6u);
    EXPECT_EQ(policy.contentBytes(), 10u + 4u + 5u + 2u + 2u + 2u);
    ArchivePolicy huge;
    EXPECT_TRUE(huge.admitEntry("a", ZipEntryType::file, UINT64_MAX - 1));
    EXPECT_TRUE(huge.admitEntry("b", ZipEntryType::file, 5));
    EXPECT_EQ(huge.contentBytes(), UINT64_MAX);
}

// Archives found to be judged differently by the check before a folder is emptied for an
// archive, the validation before extraction and the extraction itself: every one of them now
// gives the same verdict, and the extraction writes what it says.
TEST(ArchivePolicyTest, TheFoundArchivesGetOneVerdictFromEveryReader) {
    struct Case {
        const char* file;
        RESULT_CODE result;
        // After extraction: links as "name -> target", files as "name = content".
        std::vector<std::string> tree;
        // The entry the refusal names.
        const char* refused;
    };
    const Case cases[] = {
        // Windows extracts no links: the link's name becomes a folder of its own, which
        // holds the entry below it.
        {"archive-link-then-entry-below.zip", SUCCESS,
         Platform::kPathSeparator == L'\\'
             ? std::vector<std::string>{"data/", "data/b.txt = b", "real/", "real/a.txt = a"}
             : std::vector<std::string>{"data -> real", "real/", "real/a.txt = a",
                                        "real/b.txt = b"},
         nullptr},
        {"archive-link-cycle.zip", FAIL_TO_UNZIP, {}, "l2"},
        {"archive-cp437-name.zip",
         SUCCESS,
         {"readme.txt = ok\n", "\xC3\x96lbild.txt = data\n"},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ScratchFolder scratch;
        const fs::path archive = fs::path(LAUNCHER_TEST_DATA_DIR) / "archive" / c.file;
        const fs::path target = scratch / "target";
        Observed observed;

        ArchiveSummary summary;
        EXPECT_EQ(validateArchive(wide(archive), summary), c.result);
        EXPECT_EQ(checkArchive(wide(archive), [](std::uint64_t) { return SUCCESS; }), c.result);
        EXPECT_EQ(unzipArchive(wide(archive), scratch.folderText("target")), c.result);

        std::vector<std::string> tree;
        if (fs::exists(target)) {
            for (auto it = fs::recursive_directory_iterator(target);
                 it != fs::recursive_directory_iterator(); ++it) {
                const std::string name = it->path().lexically_relative(target).generic_string();
                if (it->is_symlink()) {
                    tree.push_back(name + " -> " + fs::read_symlink(it->path()).generic_string());
                } else if (it->is_regular_file()) {
                    tree.push_back(name + " = " + readAll(it->path()));
                } else {
                    tree.push_back(name + "/");
                }
            }
        }
        std::sort(tree.begin(), tree.end());
        std::vector<std::string> expected = c.tree;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(tree, expected);
        const auto events = observed.events("unzipError");
        if (c.refused == nullptr) {
            EXPECT_TRUE(events.empty());
            continue;
        }
        // Each of the three reports the refused entry, as the validation judged it.
        ASSERT_EQ(events.size(), 3u);
        for (const auto& event : events) {
            EXPECT_STREQ(event["~"]["s@fn"].GetString(), c.refused);
            EXPECT_STREQ(event["~"]["s@api"].GetString(), "validateArchive");
        }
    }
}

}  // namespace
}  // namespace Launcher
