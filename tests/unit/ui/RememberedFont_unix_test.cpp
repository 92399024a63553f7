/*
 * Tests a font-path memory that keeps the answer of a font lookup in a file between program
 * starts. Each `memory()` call builds a new `RememberedFont` from the memory file's path and a
 * lookup callback, so each call behaves like a fresh start. Those starts share state only through
 * the memory file and the scratch home's font setup. The fixture points the home and XDG variables
 * at a scratch folder, counts every lookup, and restores the process environment in `TearDown`.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/ScratchFolder.h"
#include "ui/RememberedFont_unix.h"

// The font file remembered between starts, on real files in a scratch home whose font setup
// the tests change the way a player or a package would.
namespace {

namespace fs = std::filesystem;

// Truncating makes the file hold exactly `text`, so rewriting the font changes its content and
// size.
void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Sets the file's modification time to `seconds` after the epoch.
void setModified(const fs::path& path, long seconds) {
    // The first entry is the access time and the second the modification time; both get `seconds`
    // with zero nanoseconds.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class RememberedFontTest : public ::testing::Test {
public:
    // The old values are saved before `freshSetup` overwrites them; an unset variable is stored as
    // nullopt so `TearDown` unsets it again.
    void SetUp() override {
        for (const char* name : kVariables) {
            const char* value = std::getenv(name);
            saved.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
        }
        freshSetup();
    }

    // A home of its own with one font and no memory yet.
    void freshSetup() {
        // Wiping the scratch folder removes the memory file and any folders an earlier change
        // created, because one test calls `freshSetup` once per change.
        fs::remove_all(home.path());
        ::setenv("HOME", (home.path() / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
        ::unsetenv("FONTCONFIG_FILE");
        fs::create_directories(home.path() / "fonts");
        writeText(font, "a font, as far as the memory can tell");
        writeText(otherFont, "another font");
        // A fixed time lets the "rewritten" change keep the same time, so that only the content
        // and size differ.
        setModified(font, 1'000'000);
        // Both are reset here because `freshSetup` also runs between changes inside one test.
        lookups = 0;
        answer = font.string();
    }

    void TearDown() override {
        for (std::size_t i = 0; i < kVariables.size(); ++i) {
            if (saved[i]) {
                ::setenv(kVariables[i], saved[i]->c_str(), 1);
            } else {
                ::unsetenv(kVariables[i]);
            }
        }
    }

    // A memory whose lookup counts its calls and answers `answer`.
    Launcher::RememberedFont memory() {
        // The lambda captures `this`, so changing `answer` later changes what the next lookup
        // returns.
        return Launcher::RememberedFont(memoryFile.string(), [this] {
            ++lookups;
            return answer;
        });
    }

    static constexpr std::array<const char*, 5> kVariables = {
        "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "FONTCONFIG_FILE"};
    std::vector<std::optional<std::string>> saved;
    LauncherTest::ScratchFolder home{"remembered-font"};
    const fs::path font = home.path() / "fonts" / "Sans.ttf";
    const fs::path otherFont = home.path() / "fonts" / "Other.ttf";
    const fs::path memoryFile = home.path() / "splash_font.txt";
    std::string answer = font.string();
    int lookups = 0;
};

// The first find looks up the font and writes the memory; the next two read it back, so there is
// one lookup in total.
TEST_F(RememberedFontTest, TheAnswerIsLookedUpOnceAndRecalledAfterwards) {
    EXPECT_EQ(memory().find(), font.string());
    EXPECT_EQ(memory().find(), font.string());
    EXPECT_EQ(memory().find(), font.string());
    EXPECT_EQ(lookups, 1);
}

// Each change follows a start that remembered `font`, so a count of 2 means one lookup before the
// change and one after it.
TEST_F(RememberedFontTest, AnyChangeOfTheFontSetupSendsTheNextStartBackToFontconfig) {
    struct Change {
        const char* label;
        std::function<void(RememberedFontTest&)> apply;
    };
    const std::vector<Change> changes = {
        {"font file rewritten",
         [](RememberedFontTest& t) {
             writeText(t.font, "a font with other glyphs");
             // This uses the same time that `freshSetup` set, so only the new content can expose
             // the change.
             setModified(t.font, 1'000'000);
         }},
        {"font file touched", [](RememberedFontTest& t) { setModified(t.font, 2'000'000); }},
        {"font file's rights changed",
         [](RememberedFontTest& t) { fs::permissions(t.font, fs::perms::owner_read); }},
        {"font file removed", [](RememberedFontTest& t) { fs::remove(t.font); }},
        {"user configuration added",
         [](RememberedFontTest& t) {
             fs::create_directories(t.home.path() / "config" / "fontconfig");
         }},
        {"user fonts installed",
         [](RememberedFontTest& t) { fs::create_directories(t.home.path() / "data" / "fonts"); }},
        {"user cache rebuilt",
         [](RememberedFontTest& t) {
             fs::create_directories(t.home.path() / "cache" / "fontconfig");
         }},
        {"other configuration file chosen",
         [](RememberedFontTest&) { ::setenv("FONTCONFIG_FILE", "/etc/fonts/other.conf", 1); }},
        {"file refused by the window", [](RememberedFontTest& t) { t.memory().refuse(); }},
        {"memory without its setup",
         [](RememberedFontTest& t) { writeText(t.memoryFile, t.font.string() + "\n"); }},
        {"memory naming a relative path",
         [](RememberedFontTest& t) {
             // The fingerprint matches, yet a relative path must still be refused.
             writeText(t.memoryFile,
                       "fonts/Sans.ttf\n" + Launcher::fontSetupFingerprint("fonts/Sans.ttf"));
         }},
        {"memory padded past its size limit",
         [](RememberedFontTest& t) {
             // Appending 64 KiB of newlines keeps the path and fingerprint lines intact but makes
             // the file too large.
             std::ofstream(t.memoryFile, std::ios::binary | std::ios::app)
                 << std::string(64 * 1024, '\n');
         }},
        {"memory replaced by a folder",
         [](RememberedFontTest& t) {
             // A folder at the memory's path cannot be read or written as the memory file.
             fs::remove(t.memoryFile);
             fs::create_directories(t.memoryFile);
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.label);
        // `freshSetup` also resets `lookups` to zero and `answer` to `font`, so each change starts
        // from the same state.
        freshSetup();
        ASSERT_EQ(memory().find(), font.string());
        change.apply(*this);
        // The lookup now answers another file, which the next start takes.
        answer = otherFont.string();
        EXPECT_EQ(memory().find(), otherFont.string());
        EXPECT_EQ(lookups, 2);
    }
}

// With an empty answer, find returns empty and writes no file, so the next start looks up again,
// for two lookups.
TEST_F(RememberedFontTest, NoAnswerIsNotRemembered) {
    answer.clear();
    EXPECT_EQ(memory().find(), "");
    EXPECT_FALSE(fs::exists(memoryFile));
    answer = font.string();
    EXPECT_EQ(memory().find(), font.string());
    EXPECT_EQ(lookups, 2);
}

// The memory's parent folder does not exist; find neither creates it nor remembers anything, so
// every find looks up.
TEST_F(RememberedFontTest, WithoutItsFolderTheMemoryOnlyLooksUp) {
    const Launcher::RememberedFont nowhere((home.path() / "missing" / "splash_font.txt").string(),
                                           [this] {
                                               ++lookups;
                                               return answer;
                                           });
    EXPECT_EQ(nowhere.find(), font.string());
    EXPECT_EQ(nowhere.find(), font.string());
    EXPECT_EQ(lookups, 2);
    EXPECT_FALSE(fs::exists(home.path() / "missing"));
}

}  // namespace
