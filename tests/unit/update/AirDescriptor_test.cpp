/*
 * Tests that read the swf version from the launcher's JSON store file and rewrite the content
 * element of the AIR application descriptor to point at that version. Each test gets a fresh
 * folder under the system temp folder with the descriptor's folder already made, and writes only
 * the files its case needs. It then calls readSwfVersion or updateAirDescriptor and checks the
 * files on disk and the lines the fixture's captured log collected.
 */
#include "update/AirDescriptor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/CapturedLog.h"
#include "util/Text.h"

namespace Launcher {
namespace {

namespace fs = std::filesystem;

// The log lines are compared whole, so these texts, double space included, must match the messages
// exactly.
constexpr char kTemplateMissing[] =
    "application.template.xml file not found. use default xml  (application.xml) file.";
constexpr char kUpdated[] = "application XML file updated successfully.";
constexpr char kTagMissing[] = "<content> tag not found.";

class AirDescriptorTest : public ::testing::Test {
protected:
    AirDescriptorTest() {
        // A random number in the folder name keeps concurrent runs apart; the store file's folder
        // is left for write() to create when a case needs it.
        root = fs::temp_directory_path() / ("air-" + std::to_string(std::random_device{}()));
        fs::create_directories(root / "Loader/META-INF/AIR");
        paths.storeFile = Utf8ToWide((root / "KQ.Storage/.storage").string());
        paths.templateDescriptor =
            Utf8ToWide((root / "Loader/META-INF/AIR/application.template.xml").string());
        paths.descriptor = Utf8ToWide((root / "Loader/META-INF/AIR/application.xml").string());
    }
    ~AirDescriptorTest() override {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Binary mode keeps the CRLF line endings of the texts, so files compare byte for byte after
    // an update.
    static void write(const std::wstring& path, const std::string& text) {
        const fs::path file(WideToUtf8(path));
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    }

    static std::string read(const std::wstring& path) {
        std::ifstream in(fs::path(WideToUtf8(path)), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    fs::path root;
    AirDescriptorPaths paths;
    LauncherTest::CapturedLog log;
};

struct StoreCase {
    const char* label;
    std::optional<std::string> content;  // nothing: no store file
    std::optional<std::string> version;  // nothing: unknown, the descriptor stays as it is
};

// A store as the app loader keeps it after long use: far beyond any server document.
std::string largeStore(const std::string& swf) {
    // Each of the 40000 entries takes about 54 bytes, so the store is about 2 MB with the swf
    // member at its very end.
    std::string store = R"({"settings":{"history":[)";
    for (int i = 0; i < 40000; ++i) {
        store += (i == 0 ? "" : ",") + std::string(R"({"entry":")") + std::to_string(i) +
                 R"(","note":"played a round of the game"})";
    }
    return store + R"(]},"swf":")" + swf + R"("})";
}

class SwfVersionTest : public AirDescriptorTest, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(SwfVersionTest, ReadsTheVersionOrFallsBackTo44) {
    if (GetParam().content) {
        write(paths.storeFile, *GetParam().content);
    }
    EXPECT_EQ(readSwfVersion(paths.storeFile), GetParam().version);
}

// A non-empty string member gives its text; a missing file, a member that is absent, empty or not
// a string, or a root that is not an object gives "44"; an empty, cut-short, doubled or non-JSON
// document gives no version. NUL bytes after the document are accepted.
INSTANTIATE_TEST_SUITE_P(
    StoreFiles, SwfVersionTest,
    ::testing::Values(StoreCase{"Text", R"({"swf":"52","other":1})", "52"},
                      StoreCase{"Missing", std::nullopt, "44"},
                      StoreCase{"Number", R"({"swf":52})", "44"},
                      StoreCase{"EmptyText", R"({"swf":""})", "44"},
                      StoreCase{"NoMember", R"({"swf2":"52"})", "44"},
                      StoreCase{"RootNotObject", R"(["swf","52"])", "44"},
                      StoreCase{"AboveOneMebibyte", largeStore("52"), "52"},
                      StoreCase{"NulPaddingAfterTheDocument",
                                std::string(R"({"swf":"52"})") + std::string(4096, '\0'), "52"},
                      StoreCase{"Empty", "", std::nullopt},
                      StoreCase{"CutShort", R"({"swf":"52","other)", std::nullopt},
                      StoreCase{"TwoDocuments", R"({"swf":"52"}{"swf":"53"})", std::nullopt},
                      StoreCase{"NotJson", "swf=52", std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

// No store file means version 44, and no template means the descriptor is its own source; only the
// element's text changes, and the CRLF endings around it stay.
TEST_F(AirDescriptorTest, PointsTheDescriptorAtTheDefaultVersion) {
    write(paths.descriptor, "<application>\r\n  <content>old.swf</content>\r\n</application>\r\n");

    updateAirDescriptor(paths);

    EXPECT_EQ(read(paths.descriptor),
              "<application>\r\n  <content>44/VeskDesktopLauncher.swf</content>\r\n"
              "</application>\r\n");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{kTemplateMissing, kUpdated}));
}

// The template is the source whenever it exists: the stale descriptor text is discarded, <b/>
// carries over from the template, and no template-missing line is logged.
TEST_F(AirDescriptorTest, StartsFromTheTemplateAndLeavesItAlone) {
    write(paths.storeFile, R"({"swf":"52"})");
    const std::string templateText = "<a><content>x/template.swf</content><b/></a>";
    write(paths.templateDescriptor, templateText);
    write(paths.descriptor, "<a><content>stale.swf</content></a>");

    updateAirDescriptor(paths);
    const std::string first = read(paths.descriptor);
    updateAirDescriptor(paths);

    EXPECT_EQ(first, "<a><content>52/VeskDesktopLauncher.swf</content><b/></a>");
    // The whole element is replaced each time, so a second run changes nothing.
    EXPECT_EQ(read(paths.descriptor), first);
    EXPECT_EQ(read(paths.templateDescriptor), templateText);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{kUpdated, kUpdated}));
}

// Cutting the store at 1500000 characters leaves an unfinished document, so no version is read and
// the descriptor is not rewritten.
TEST_F(AirDescriptorTest, StoreThatCannotBeReadLeavesTheDescriptorAsItIs) {
    const std::string descriptor = "<a><content>52/VeskDesktopLauncher.swf</content></a>";
    write(paths.descriptor, descriptor);
    write(paths.storeFile, largeStore("52").substr(0, 1500000));

    updateAirDescriptor(paths);

    EXPECT_EQ(read(paths.descriptor), descriptor);
    EXPECT_FALSE(log.contains(kUpdated));
}

class DescriptorWithoutElementTest : public AirDescriptorTest,
                                     public ::testing::WithParamInterface<const char*> {};

// The texts cover an opening tag without a closing one, the reverse, the closing tag before the
// opening one, and an empty file; each is logged as a missing tag and left as written.
TEST_P(DescriptorWithoutElementTest, LeavesTheDescriptorUntouched) {
    write(paths.descriptor, GetParam());

    updateAirDescriptor(paths);

    EXPECT_EQ(read(paths.descriptor), GetParam());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{kTemplateMissing, kTagMissing}));
}

INSTANTIATE_TEST_SUITE_P(Texts, DescriptorWithoutElementTest,
                         ::testing::Values("<a><content>old.swf</a>", "<a>old.swf</content></a>",
                                           "<a></content>old.swf<content></a>", ""));

// With neither template nor descriptor present, no descriptor file gets created.
TEST_F(AirDescriptorTest, LogsWhenThereIsNoDescriptorToRead) {
    updateAirDescriptor(paths);

    EXPECT_FALSE(fs::exists(WideToUtf8(paths.descriptor)));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{kTemplateMissing, "Failed to open application XML file."}));
}

// Because the template exists, the log holds no template-missing line, and the folder at the
// descriptor's path survives the failed write.
TEST_F(AirDescriptorTest, LogsWhenTheDescriptorCannotBeWritten) {
    write(paths.templateDescriptor, "<content>t.swf</content>");
    // A folder where the descriptor file belongs cannot be opened for writing.
    fs::create_directories(WideToUtf8(paths.descriptor));

    updateAirDescriptor(paths);

    // The file layer reports the failed replacement first.
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    // rfind at position 0 tests only that the line starts with this prefix; the rest of the line
    // is not checked.
    EXPECT_EQ(lines[0].rfind("replace_file : ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "Failed to open application XML file for writing.");
    EXPECT_TRUE(fs::is_directory(WideToUtf8(paths.descriptor)));
}

}  // namespace
}  // namespace Launcher
