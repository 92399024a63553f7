/*
 * Tests that expandUrlTemplate replaces each {{name}} in a text, in place, with a value from the
 * Config's fields, the launcher version and a given time, or with fixed values for os,
 * schemeVersion and ciBuildVersion. The parameterised suite builds a Config from each case's
 * Values, expands the case's text and compares it with the expected string. The cases show that
 * names must match exactly in letter case and spacing, that unknown names are left as they are,
 * and that values are not URL-encoded. They also show that names are replaced one at a time in a
 * fixed order, so a value containing a name is expanded only if that name comes later. The last
 * test checks expandedCopy, which takes the version from the launcher record and the time from the
 * clock.
 */
#include "config/UrlTemplate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "config/Config.h"
#include "util/Platform.h"

namespace {

using namespace Launcher;

// The expected text for {{os}} comes from the platform constant, so the same cases hold on every
// platform.
const std::string kOs = Platform::kOsTemplateName;

// A configuration as a loaded document leaves it; fields are set directly so each case
// can pick its values.
struct Values {
    std::string clientId = "VQX";
    std::string brandId = "BRAND";
    std::string name = "Brand Name";
    std::string pathId = "PATH";
    // Empty by default, so the every_variable case also shows that an empty value leaves two
    // separators side by side.
    std::string siteId = "";
    std::string language = "en";
    std::string environment = "live";
    std::string arch = "unified";
    std::string appLoaderArch = "x64";
    std::string launcherVersion = "1.2.3.4";
    // Passed straight to the expansion, so {{timestamp}} is fixed for each case; the default of 10
    // expands to "10".
    std::int64_t now = 10;
};

struct TemplateCase {
    const char* label;
    std::string text;
    Values values;
    std::string expected;
};

// gtest prints each case by its label instead of dumping the struct's bytes.
void PrintTo(const TemplateCase& c, std::ostream* os) {
    *os << c.label;
}

// The lambdas passed here capture nothing, so they convert to this function pointer; each one
// changes a single field of the defaults.
Values with(void (*change)(Values&)) {
    Values values;
    change(values);
    return values;
}

class UrlTemplate : public ::testing::TestWithParam<TemplateCase> {};

TEST_P(UrlTemplate, ExpandsKnownVariables) {
    const TemplateCase& c = GetParam();
    Config config;
    config.clientId = c.values.clientId;
    config.brandId = c.values.brandId;
    config.name = c.values.name;
    config.pathId = c.values.pathId;
    config.siteId = c.values.siteId;
    config.language = c.values.language;
    config.environment = c.values.environment;
    config.arch = c.values.arch;
    config.appLoaderArch = c.values.appLoaderArch;

    std::string text = c.text;
    // launcherVersion and the time are passed as arguments, not through Config.
    expandUrlTemplate(text, config, c.values.launcherVersion, c.values.now);
    EXPECT_EQ(text, c.expected);
}

// Each instance is named by its label, so labels must be unique and contain only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Templates, UrlTemplate,
    ::testing::Values(
        TemplateCase{"scheme_client_time", "/{{schemeVersion}}/x?c={{clientId}}&_={{timestamp}}",
                     Values(), "/v1.4/x?c=VQX&_=10"},
        TemplateCase{
            "every_variable",
            "{{clientId}}|{{brandId}}|{{brandName}}|{{pathId}}|{{siteId}}|"
            "{{language}}|{{environment}}|{{architecture}}|{{appLoaderArch}}|"
            "{{launcherVersion}}|{{ciBuildVersion}}|{{timestamp}}|{{os}}|"
            "{{schemeVersion}}",
            Values(),
            "VQX|BRAND|Brand Name|PATH||en|live|unified|x64|1.2.3.4|0.0.0.276|10|" + kOs + "|v1.4"},
        TemplateCase{"letter_case_matters", "{{ClientId}}{{OS}}", Values(), "{{ClientId}}{{OS}}"},
        TemplateCase{"no_variable", "/plain/path?x=1", Values(), "/plain/path?x=1"},
        TemplateCase{"repeated", "{{os}}{{os}}", Values(), kOs + kOs},
        TemplateCase{"unknown_left", "{{currentPath}}/{{version}}/{clientId}/{{ clientId }}",
                     Values(), "{{currentPath}}/{{version}}/{clientId}/{{ clientId }}"},
        TemplateCase{"later_variable_in_value", "{{clientId}}",
                     with([](Values& v) { v.clientId = "a{{os}}b"; }), "a" + kOs + "b"},
        TemplateCase{"earlier_variable_in_value", "{{siteId}}",
                     with([](Values& v) { v.siteId = "{{clientId}}"; }), "{{clientId}}"},
        TemplateCase{"empty_value_closes_up", "a{{launcherVersion}}b",
                     with([](Values& v) { v.launcherVersion.clear(); }), "ab"},
        TemplateCase{"no_url_encoding", "?n={{brandName}}", Values(), "?n=Brand Name"},
        TemplateCase{"large_timestamp", "{{timestamp}}",
                     with([](Values& v) { v.now = 4102444800; }), "4102444800"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(UrlTemplateProcess, UsesTheLauncherRecordAndTheClock) {
    // Independent of whether the process-wide configuration has been loaded.
    const auto seconds = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    // Reading the clock before and after the call brackets the timestamp, whatever second the
    // expansion falls in.
    const auto before = seconds();
    const std::string text = expandedCopy("{{launcherVersion}}|{{os}}|{{timestamp}}");
    const auto after = seconds();

    // The version is the launcher record's built-in one, the same one VersionInfo_test expects.
    const std::string prefix = "0.0.0.276|" + kOs + "|";
    ASSERT_EQ(text.substr(0, prefix.size()), prefix);
    const long long stamp = std::stoll(text.substr(prefix.size()));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);

    // A null template gives an empty string.
    EXPECT_EQ(expandedCopy(nullptr), "");
}

}  // namespace
