/*
 * Linux-only test that saveFile keeps the previous record when writing stops part way.
 * FileSizeLimit lowers the process's file size limit and ignores SIGXFSZ, so an oversized write
 * fails with an error instead of ending the process. Its destructor restores the saved limit and
 * the previous signal handler when the scope closes.
 */
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "config/JsonMapper.h"
#include "support/ScratchFolder.h"

namespace {

using namespace Launcher;

class VersionOnly : public CJsonMapper {
public:
    // Binds only update.version, so the saved text is mostly that one long value.
    VersionOnly() { bind(&version, "update", "version"); }
    std::string version;
};

// Lowers the largest file size this process may write, so that writing stops part way as
// on a full disk; restores the limit when it ends.
class FileSizeLimit {
public:
    // Saves both the soft and hard limits, then lowers only the soft one (rlim_cur), so the
    // destructor can raise it back to the saved value.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // Without ignoring SIGXFSZ, a write past the limit would raise that signal and by default
        // end the test program.
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    // Copying is deleted so that the restore in the destructor runs exactly once.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = SIG_DFL;
};

TEST(JsonMapperUnix, WriteStoppedPartWayKeepsThePreviousRecord) {
    LauncherTest::ScratchFolder folder{"jsonmapper-limit"};
    const std::string previous = R"({"update": {"version": "1"}})";
    const auto file = folder.write("record.json", previous);

    VersionOnly record;
    // 4096 characters are far beyond the 64-byte limit, so the new text cannot be written whole.
    record.version = std::string(4096, '7');
    RESULT_CODE result;
    {
        FileSizeLimit limit(64);
        result = record.saveFile(file.wstring().c_str());
    }
    EXPECT_EQ(result, FAIL_TO_WRITE_FILE);

    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), previous);
    // One entry in the folder means that no partly written file was left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                            std::filesystem::directory_iterator()),
              1);
}

}  // namespace
