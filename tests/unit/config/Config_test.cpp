/*
 * Tests Config loading: parse() of a JSON document with validation and defaults, resolution of the
 * app loader architecture on every parse, the compiled-in resource document, identifier checks,
 * and loadLauncherConfig laying a launcher.ini over a document. The parameterised case structs
 * hold default expected values, so each case states only what differs, and PrintTo together with
 * the label-based name generator names failing cases by their label. The ini cases start from
 * kBaseDocument and expect only non-empty ini values to override it, and the file to be skipped
 * entirely when the document itself fails.
 */
#include "config/Config.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "config/Architecture.h"
#include "config/Resource.h"
#include "support/ScratchFolder.h"

namespace {

using namespace Launcher;
using LauncherTest::ScratchFolder;

// What the operating system makes of an unset or "unified" architecture.
const char* detectedArch() {
    // Follows the detection rule for an unset or unified value, so the expected values fit
    // whichever machine runs the tests.
    return isOs64Bit() ? "x64" : "x86";
}

struct DocumentCase {
    const char* label = "";
    const char* document = "";
    RESULT_CODE result = SUCCESS;
    // Expected values after a successful load; by default those of brand "B" with path "P".
    const char* brandId = "B";
    const char* name = "B";
    const char* environment = "live";
    ENVIRONMENT_KIND kind = LIVE;
    const char* language = "en";
    const wchar_t* storageName = L"P";
};

// gtest calls PrintTo for parameter values; printing the label identifies the failing case.
void PrintTo(const DocumentCase& c, std::ostream* os) {
    *os << c.label;
}

class ConfigDocument : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(ConfigDocument, ValidatesAndFillsDefaults) {
    const DocumentCase& c = GetParam();
    Config config;
    EXPECT_EQ(config.parse(c.document), c.result);
    // For a failing document only the result code is checked, not any partly filled fields.
    if (c.result != SUCCESS) {
        return;
    }
    EXPECT_EQ(config.brandId, c.brandId);
    EXPECT_EQ(config.name, c.name);
    EXPECT_EQ(config.environment, c.environment);
    EXPECT_EQ(config.environmentKind, c.kind);
    EXPECT_EQ(config.language, c.language);
    EXPECT_EQ(config.storageName, c.storageName);
}

// The cases show the rules. The environment matches in any case and is stored lower-case (Dr
// becomes dr, kind DR), and a missing environment means live. brandId is upper-cased (vqx becomes
// VQX) and fills an empty name. storageName is pathId, or clientId when pathId is empty or
// missing, with _TEST added in the test environment (ABC becomes ABC_TEST). A pathId with bytes
// outside ASCII becomes the matching wide characters. An unknown or blank-padded environment, a
// missing, non-string or empty brandId, and malformed or empty text all fail.
INSTANTIATE_TEST_SUITE_P(
    Documents, ConfigDocument,
    ::testing::Values(
        DocumentCase{.label = "complete",
                     .document = R"({"config": {"clientId": "C1", "brandId": "B1", "name": "Brand",
                         "pathId": "P1", "environment": "uat", "language": "ko"}})",
                     .brandId = "B1",
                     .name = "Brand",
                     .environment = "uat",
                     .kind = UAT,
                     .language = "ko",
                     .storageName = L"P1"},
        DocumentCase{.label = "environment_in_capitals",
                     .document = R"({"config": {"brandId": "B", "environment":
                     "LIVE", "pathId": "P"}})"},
        DocumentCase{.label = "environment_mixed_case",
                     .document = R"({"config": {"brandId": "B", "environment":
                     "Dr", "pathId": "P"}})",
                     .environment = "dr",
                     .kind = DR},
        DocumentCase{.label = "environment_missing_means_live",
                     .document = R"({"config": {"brandId": "B"}})",
                     .storageName = L""},
        DocumentCase{.label = "brand_upper_cased_and_named",
                     .document = R"({"config": {"brandId": "vqx",
                     "name": "", "pathId": "P"}})",
                     .brandId = "VQX",
                     .name = "VQX"},
        DocumentCase{.label = "storage_from_client_in_test",
                     .document = R"({"config": {"brandId": "B",
                     "clientId": "ABC", "pathId": "", "environment": "test"}})",
                     .environment = "test",
                     .kind = TEST,
                     .storageName = L"ABC_TEST"},
        DocumentCase{.label = "storage_from_client_in_live",
                     .document = R"({"config": {"brandId": "B",
                     "clientId": "ABC", "environment": "live"}})",
                     .storageName = L"ABC"},
        DocumentCase{.label = "storage_name_not_ascii",
                     .document = "{\"config\": {\"brandId\": \"B\", "
                                 "\"pathId\": \"Sp\xC3\xA9l\"}}",
                     .storageName = L"Sp\u00e9l"},
        DocumentCase{.label = "unknown_environment",
                     .document = R"({"config": {"brandId": "B", "environment":
                     "production"}})",
                     .result = INVALID_ENVIRONMENT},
        DocumentCase{.label = "environment_with_blank",
                     .document = R"({"config": {"brandId": "B", "environment":
                     "live "}})",
                     .result = INVALID_ENVIRONMENT},
        DocumentCase{.label = "brand_missing",
                     .document = R"({"config": {"clientId": "C"}})",
                     .result = INVALID_BRAND},
        DocumentCase{.label = "brand_not_a_string",
                     .document = R"({"config": {"brandId": 12}})",
                     .result = INVALID_BRAND},
        DocumentCase{.label = "brand_empty",
                     .document = R"({"config": {"brandId": ""}})",
                     .result = INVALID_BRAND},
        DocumentCase{.label = "malformed",
                     .document = R"({"config": {"brandId": "B")",
                     .result = FAIL_TO_PARSE_JSON},
        DocumentCase{.label = "empty", .document = "", .result = FAIL_TO_PARSE_JSON}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Config, ArchitectureIsResolvedOnEveryLoad) {
    Config config;
    // A document's own appLoaderArch never survives: it is always computed.
    ASSERT_EQ(config.parse(R"({"config": {"brandId": "B", "arch": "unified",
                                          "appLoaderArch": "mips"}})"),
              SUCCESS);
    // arch keeps the document's text, while appLoaderArch ignores the document's "mips" and is
    // computed from arch and the system.
    EXPECT_EQ(config.arch, "unified");
    EXPECT_EQ(config.appLoaderArch, detectedArch());
    EXPECT_TRUE(config.isAutoDetectAppLoaderArch);

    // A second parse into the same Config recomputes the value: an explicit x86 is kept and not
    // marked as auto-detected.
    ASSERT_EQ(config.parse(R"({"config": {"arch": "x86"}})"), SUCCESS);
    EXPECT_EQ(config.appLoaderArch, "x86");
    EXPECT_FALSE(config.isAutoDetectAppLoaderArch);
}

TEST(Config, CompiledInDocumentLoads) {
    Config config;
    // Pins the values of the document compiled into the program; any change to that resource must
    // be matched here.
    ASSERT_EQ(config.parse(loadResourceText(kLauncherConfigResource).c_str()), SUCCESS);
    EXPECT_EQ(config.clientId, "VQX");
    EXPECT_EQ(config.brandId, "VQX");
    EXPECT_EQ(config.name, "VQX");
    EXPECT_EQ(config.pathId, "VQX");
    EXPECT_EQ(config.siteId, "");
    EXPECT_EQ(config.language, "en");
    EXPECT_EQ(config.environmentKind, LIVE);
    EXPECT_EQ(config.arch, "unified");
    EXPECT_EQ(config.appLoaderArch, detectedArch());
    EXPECT_EQ(config.tag, "");
    EXPECT_EQ(config.atag, "");
    EXPECT_EQ(config.storageName, L"VQX");
}

TEST(Config, IdentifiersNeededForUpdating) {
    const struct {
        const char* clientId;
        const char* pathId;
        RESULT_CODE result;
    } cases[] = {
        {"C", "P", SUCCESS},
        {"", "P", INVALID_CLIENT_ID},
        {"", "", INVALID_CLIENT_ID},
        {"C", "", INVALID_PATH_ID},
    };
    for (const auto& c : cases) {
        Config config;
        // validateIdentifiers only checks fields that are already set, without parsing; clientId
        // is checked first, so when both are empty it reports INVALID_CLIENT_ID.
        config.clientId = c.clientId;
        config.pathId = c.pathId;
        EXPECT_EQ(config.validateIdentifiers(), c.result) << c.clientId << "/" << c.pathId;
    }
}

// The document the ini files override: language en, tag doc, arch unified, which the IniCase
// defaults repeat.
constexpr const char* kBaseDocument =
    R"({"config": {"brandId": "B", "language": "en", "arch": "unified", "tag": "doc"}})";

// Expected values by default: those of the base document, the app loader's architecture
// detected.
struct IniCase {
    const char* label = "";
    const char* ini = nullptr;  // null: no file
    const char* language = "en";
    const char* tag = "doc";
    const char* arch = "unified";
    const char* atag = "";
    const char* appLoaderArch = nullptr;  // null: detected from the system
    bool autoDetected = true;
};

void PrintTo(const IniCase& c, std::ostream* os) {
    *os << c.label;
}

class ConfigIni : public ::testing::TestWithParam<IniCase> {};

TEST_P(ConfigIni, OverridesNonEmptyValues) {
    const IniCase& c = GetParam();
    ScratchFolder folder{"config-ini"};
    const auto ini = folder / "launcher.ini";
    // Without ini text no file is written, and the path names a missing file, which must load with
    // the document's values.
    if (c.ini != nullptr) {
        folder.write("launcher.ini", c.ini);
    }
    Config config;
    ASSERT_EQ(loadLauncherConfig(config, kBaseDocument, ini.wstring()), SUCCESS);
    EXPECT_EQ(config.language, c.language);
    EXPECT_EQ(config.tag, c.tag);
    EXPECT_EQ(config.arch, c.arch);
    EXPECT_EQ(config.atag, c.atag);
    EXPECT_EQ(config.appLoaderArch, c.appLoaderArch ? c.appLoaderArch : detectedArch());
    EXPECT_EQ(config.isAutoDetectAppLoaderArch, c.autoDetected);
}

// Section and key names match in any case, blanks around '=' and CRLF line ends are accepted, and
// quotes around a value are removed. An ini arch of X86 leaves arch as unified with detection,
// while x64 and arm64 replace it and fix the loader's architecture. Empty or "" values keep the
// document's values, and keys outside [config] are ignored.
INSTANTIATE_TEST_SUITE_P(
    Files, ConfigIni,
    ::testing::Values(
        IniCase{.label = "no_file"},
        IniCase{.label = "all_four",
                .ini = "[config]\r\nlanguage=ko\r\ntag=t1 t2\r\natag=\"a\"\r\narch=x64\r\n",
                .language = "ko",
                .tag = "t1 t2",
                .arch = "x64",
                .atag = "a",
                .appLoaderArch = "x64",
                .autoDetected = false},
        IniCase{.label = "x86_means_detect", .ini = "[CONFIG]\nARCH = X86\n"},
        IniCase{.label = "other_arch_kept",
                .ini = "[config]\narch=arm64\n",
                .arch = "arm64",
                .appLoaderArch = "arm64",
                .autoDetected = false},
        IniCase{.label = "empty_value_keeps_document", .ini = "[config]\nlanguage=\ntag=\"\"\n"},
        IniCase{.label = "other_section_ignored",
                .ini = "[other]\nlanguage=fr\n[config]\natag=z\n",
                .atag = "z"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ConfigIni, UnreadableFileChangesNothing) {
    ScratchFolder folder{"config-ini"};
    // A directory at the ini path cannot be read as a file; loading still succeeds and keeps the
    // document's values.
    std::filesystem::create_directories(folder / "launcher.ini");
    Config config;
    ASSERT_EQ(loadLauncherConfig(config, kBaseDocument, (folder / "launcher.ini").wstring()),
              SUCCESS);
    EXPECT_EQ(config.language, "en");
    EXPECT_EQ(config.tag, "doc");
}

TEST(ConfigIni, DocumentFailureSkipsTheFile) {
    ScratchFolder folder{"config-ini"};
    const auto ini = folder.write("launcher.ini", "[config]\nlanguage=ko\n").wstring();
    const struct {
        const char* document;
        RESULT_CODE result;
    } cases[] = {
        {nullptr, FAIL_TO_PARSE_JSON},
        {"", FAIL_TO_PARSE_JSON},
        {"{\"config\":", FAIL_TO_PARSE_JSON},
        {R"({"config": {"clientId": "C"}})", INVALID_BRAND},
        {R"({"config": {"brandId": "B", "environment": "prod"}})", INVALID_ENVIRONMENT},
    };
    for (const auto& c : cases) {
        Config config;
        EXPECT_EQ(loadLauncherConfig(config, c.document, ini), c.result);
        // The ini's language=ko is never applied when the document fails, so language stays empty,
        // including for a null document.
        EXPECT_EQ(config.language, "");
    }
}

TEST(ConfigSingleton, StartupLoadUsesTheCompiledInDocument) {
    // With no arguments, loads the compiled-in document into the shared instance.
    ASSERT_EQ(loadLauncherConfig(), SUCCESS);
    const Config& config = Config::getInstance();
    // getInstance returns the same object on every call.
    EXPECT_EQ(&config, &Config::getInstance());
    EXPECT_EQ(config.clientId, "VQX");
    EXPECT_EQ(config.environment, "live");
}

}  // namespace
