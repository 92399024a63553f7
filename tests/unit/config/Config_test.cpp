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
    return isOs64Bit() ? "x64" : "x86";
}

struct DocumentCase {
    const char* label;
    const char* document;
    RESULT_CODE result;
    // Expected values after a successful load.
    const char* brandId = "";
    const char* name = "";
    const char* environment = "";
    ENVIRONMENT_KIND kind = INVALID;
    const char* language = "";
    const wchar_t* storageName = L"";
};

void PrintTo(const DocumentCase& c, std::ostream* os) {
    *os << c.label;
}

class ConfigDocument : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(ConfigDocument, ValidatesAndFillsDefaults) {
    const DocumentCase& c = GetParam();
    Config config;
    EXPECT_EQ(config.parse(c.document), c.result);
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

INSTANTIATE_TEST_SUITE_P(
    Documents, ConfigDocument,
    ::testing::Values(
        DocumentCase{"complete",
                     R"({"config": {"clientId": "C1", "brandId": "B1", "name": "Brand",
                         "pathId": "P1", "environment": "uat", "language": "ko"}})",
                     SUCCESS, "B1", "Brand", "uat", UAT, "ko", L"P1"},
        DocumentCase{"environment_in_capitals", R"({"config": {"brandId": "B", "environment":
                     "LIVE", "pathId": "P"}})",
                     SUCCESS, "B", "B", "live", LIVE, "en", L"P"},
        DocumentCase{"environment_mixed_case", R"({"config": {"brandId": "B", "environment":
                     "Dr", "pathId": "P"}})",
                     SUCCESS, "B", "B", "dr", DR, "en", L"P"},
        DocumentCase{"environment_missing_means_live", R"({"config": {"brandId": "B"}})", SUCCESS,
                     "B", "B", "live", LIVE, "en", L""},
        DocumentCase{"brand_upper_cased_and_named", R"({"config": {"brandId": "vqx",
                     "name": "", "pathId": "P"}})",
                     SUCCESS, "VQX", "VQX", "live", LIVE, "en", L"P"},
        DocumentCase{"storage_from_client_in_test", R"({"config": {"brandId": "B",
                     "clientId": "ABC", "pathId": "", "environment": "test"}})",
                     SUCCESS, "B", "B", "test", TEST, "en", L"ABC_TEST"},
        DocumentCase{"storage_from_client_in_live", R"({"config": {"brandId": "B",
                     "clientId": "ABC", "environment": "live"}})",
                     SUCCESS, "B", "B", "live", LIVE, "en", L"ABC"},
        DocumentCase{"storage_name_not_ascii",
                     "{\"config\": {\"brandId\": \"B\", "
                     "\"pathId\": \"Sp\xC3\xA9l\"}}",
                     SUCCESS, "B", "B", "live", LIVE, "en", L"Sp\u00e9l"},
        DocumentCase{"unknown_environment", R"({"config": {"brandId": "B", "environment":
                     "production"}})",
                     INVALID_ENVIRONMENT},
        DocumentCase{"environment_with_blank", R"({"config": {"brandId": "B", "environment":
                     "live "}})",
                     INVALID_ENVIRONMENT},
        DocumentCase{"brand_missing", R"({"config": {"clientId": "C"}})", INVALID_BRAND},
        DocumentCase{"brand_not_a_string", R"({"config": {"brandId": 12}})", INVALID_BRAND},
        DocumentCase{"brand_empty", R"({"config": {"brandId": ""}})", INVALID_BRAND},
        DocumentCase{"malformed", R"({"config": {"brandId": "B")", FAIL_TO_PARSE_JSON},
        DocumentCase{"empty", "", FAIL_TO_PARSE_JSON}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Config, ArchitectureIsResolvedOnEveryLoad) {
    Config config;
    // A document's own appLoaderArch never survives: it is always computed.
    ASSERT_EQ(config.parse(R"({"config": {"brandId": "B", "arch": "unified",
                                          "appLoaderArch": "mips"}})"),
              SUCCESS);
    EXPECT_EQ(config.arch, "unified");
    EXPECT_EQ(config.appLoaderArch, detectedArch());
    EXPECT_TRUE(config.isAutoDetectAppLoaderArch);

    ASSERT_EQ(config.parse(R"({"config": {"arch": "x86"}})"), SUCCESS);
    EXPECT_EQ(config.appLoaderArch, "x86");
    EXPECT_FALSE(config.isAutoDetectAppLoaderArch);
}

TEST(Config, CompiledInDocumentLoads) {
    Config config;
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
        config.clientId = c.clientId;
        config.pathId = c.pathId;
        EXPECT_EQ(config.validateIdentifiers(), c.result) << c.clientId << "/" << c.pathId;
    }
}

constexpr const char* kBaseDocument =
    R"({"config": {"brandId": "B", "language": "en", "arch": "unified", "tag": "doc"}})";

struct IniCase {
    const char* label;
    const char* ini;  // null: no file
    const char* language;
    const char* tag;
    const char* arch;
    const char* atag;
    const char* appLoaderArch;  // null: detected from the system
    bool autoDetected;
};

void PrintTo(const IniCase& c, std::ostream* os) {
    *os << c.label;
}

class ConfigIni : public ::testing::TestWithParam<IniCase> {};

TEST_P(ConfigIni, OverridesNonEmptyValues) {
    const IniCase& c = GetParam();
    ScratchFolder folder{"config-ini"};
    const auto ini = folder / "launcher.ini";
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

INSTANTIATE_TEST_SUITE_P(
    Files, ConfigIni,
    ::testing::Values(IniCase{"no_file", nullptr, "en", "doc", "unified", "", nullptr, true},
                      IniCase{"all_four",
                              "[config]\r\nlanguage=ko\r\ntag=t1 t2\r\natag=\"a\"\r\narch=x64\r\n",
                              "ko", "t1 t2", "x64", "a", "x64", false},
                      IniCase{"x86_means_detect", "[CONFIG]\nARCH = X86\n", "en", "doc", "unified",
                              "", nullptr, true},
                      IniCase{"other_arch_kept", "[config]\narch=arm64\n", "en", "doc", "arm64", "",
                              "arm64", false},
                      IniCase{"empty_value_keeps_document", "[config]\nlanguage=\ntag=\"\"\n", "en",
                              "doc", "unified", "", nullptr, true},
                      IniCase{"other_section_ignored", "[other]\nlanguage=fr\n[config]\natag=z\n",
                              "en", "doc", "unified", "z", nullptr, true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ConfigIni, UnreadableFileChangesNothing) {
    ScratchFolder folder{"config-ini"};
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
        EXPECT_EQ(config.language, "");
    }
}

TEST(ConfigSingleton, StartupLoadUsesTheCompiledInDocument) {
    ASSERT_EQ(loadLauncherConfig(), SUCCESS);
    const Config& config = Config::getInstance();
    EXPECT_EQ(&config, &Config::getInstance());
    EXPECT_EQ(config.clientId, "VQX");
    EXPECT_EQ(config.environment, "live");
}

}  // namespace
