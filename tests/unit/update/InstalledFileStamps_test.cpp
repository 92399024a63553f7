/*
 * Tests recordFileStamps and stampSuspects on a scratch game folder with nested files. The first
 * test records stamps and expects no suspects. It then changes one file's time, cuts another,
 * removes a third and adds a new file, and expects exactly the three changed listed files, in path
 * order. The second test overwrites the record with damaged or hostile texts and expects nullopt,
 * meaning no judgement, for each of them.
 */
#include "update/InstalledFileStamps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/ScratchFolder.h"

namespace Launcher {
namespace {

namespace fs = std::filesystem;

class StampedFolder {
public:
    StampedFolder() {
        folder.write("game/game.txt", "game");
        folder.write("game/data/map.bin", std::string(5000, 'm'));
        folder.write("game/data/deep/inner.cfg", "inner");
        folder.write("game/data/keep.txt", "kept");
    }
    // Paths are relative to game, the folder the stamps describe; the record file lies beside it,
    // outside that folder.
    std::wstring game() const { return folder.folderText("game"); }
    fs::path recordFile() const { return folder / "storage.stamps"; }
    std::wstring record() const { return recordFile().wstring(); }
    fs::path operator/(const std::string& name) const { return folder / ("game/" + name); }

    LauncherTest::ScratchFolder folder{"file-stamps"};
};

TEST(InstalledFileStampsTest, AStatOfEachFileFindsWhatWasWrittenCutReplacedOrRemoved) {
    StampedFolder stamped;
    ASSERT_TRUE(recordFileStamps(stamped.game(), stamped.record()));
    EXPECT_EQ(stampSuspects(stamped.game(), stamped.record()), std::vector<std::string>{});

    // Content of the same size written later: only the time tells.
    fs::last_write_time(stamped / "game.txt",
                        fs::last_write_time(stamped / "game.txt") + std::chrono::seconds(5));
    // 5000 bytes cut to 100, a size change.
    fs::resize_file(stamped / "data/map.bin", 100);
    fs::remove(stamped / "data/deep/inner.cfg");
    // A new file that is absent from the record is not a suspect.
    std::ofstream(stamped / "data/new.txt") << "a file of the player's";

    EXPECT_EQ(stampSuspects(stamped.game(), stamped.record()),
              (std::vector<std::string>{"data/deep/inner.cfg", "data/map.bin", "game.txt"}));
}

TEST(InstalledFileStampsTest, ARecordThatIsNotOursJudgesNothing) {
    StampedFolder stamped;
    ASSERT_TRUE(recordFileStamps(stamped.game(), stamped.record()));
    std::ifstream in(stamped.recordFile(), std::ios::binary);
    // The valid record, the base of the damaged variants below.
    const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    struct Case {
        const char* name;
        std::string text;
    };
    // The hand-written texts show the format as a header line, then three fields per line ending
    // in the path. The variants drop the header, cut the last 3 bytes, climb out with .., use a
    // rooted path, give a non-numeric size, or pad a valid record past kMaxStampRecordBytes.
    const std::vector<Case> cases = {
        {"missing", ""},
        {"no header", good.substr(good.find('\n') + 1)},
        {"cut in a line", good.substr(0, good.size() - 3)},
        {"a path leaving the folder", "file-stamps 1\n4 1 ../../etc/passwd\n"},
        {"a rooted path", "file-stamps 1\n4 1 /etc/passwd\n"},
        {"a size that is not a number", "file-stamps 1\nfour 1 game.txt\n"},
        {"larger than the bound", good + std::string(kMaxStampRecordBytes, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Truncating write, so each case replaces the whole record.
        std::ofstream(stamped.recordFile(), std::ios::binary | std::ios::trunc) << c.text;
        EXPECT_EQ(stampSuspects(stamped.game(), stamped.record()), std::nullopt);
    }
}

}  // namespace
}  // namespace Launcher
