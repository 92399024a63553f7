/*
 * Checks applyUrlConfig section by section on parsed documents. It covers how the tavro and cdn
 * lists under "urls", the "rum" section, the in_game_resource images and their pins, and the
 * "updates" manifest paths change the process-wide configuration, and when rumEndpoint reports a
 * new telemetry revision. Each test resets that configuration before and after it, and its
 * FakeHost records what is written to the app loader's environment. Documents are applied over
 * earlier ones, so several tests apply documents in turn and check what is kept.
 */
#include "config/URLConfig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "URLConfigTestHost.h"
#include "util/Platform.h"

namespace Launcher::URLConfig {
namespace {

using UrlConfigTesting::FakeHost;

// A parse error fails the current test but still returns the document, so the case runs on.
rapidjson::Document parse(const std::string& text) {
    rapidjson::Document document;
    document.Parse(text.c_str(), text.size());
    EXPECT_FALSE(document.HasParseError()) << text;
    return document;
}

std::vector<std::string> entries(const URLs& list) {
    return list.all;
}

class URLConfigTest : public ::testing::Test {
protected:
    void SetUp() override { UrlConfigTesting::resetUrlConfig(); }
    void TearDown() override { UrlConfigTesting::resetUrlConfig(); }

    FakeHost host;
};

TEST_F(URLConfigTest, PortalListFromTheUrlsMember) {
    struct Case {
        const char* document;
        std::vector<std::string> expected;
        bool result;
    };
    const std::vector<std::string> earlier = {"http://earlier"};
    // A string or an array sets the list, skipping non-strings and duplicates and expanding
    // {{os}}. An empty array, a value that is neither, or a missing tavro member keeps the earlier
    // list and still succeeds. A list with no usable URL, even an empty string, clears the list
    // and fails. A document without a "urls" object keeps the list and fails.
    const Case cases[] = {
        {R"({"urls":{"tavro":"http://one"}})", {"http://one"}, true},
        {R"({"urls":{"tavro":[7,"http://a",null,"http://b"]}})", {"http://a", "http://b"}, true},
        {R"({"urls":{"tavro":["http://a","http://a","http://b"]}})",
         {"http://a", "http://b"},
         true},
        {R"({"urls":{"tavro":["http://h/{{os}}/x"]}})",
         {std::string("http://h/") + Platform::kOsTemplateName + "/x"},
         true},
        {R"({"urls":{"tavro":[]}})", earlier, true},
        {R"({"urls":{"tavro":5}})", earlier, true},
        {R"({"urls":{"cdn":"http://c"}})", earlier, true},
        {R"({"urls":{"tavro":[1,2]}})", {}, false},
        {R"({"urls":{"tavro":""}})", {}, false},
        {R"({"urls":"http://one"})", earlier, false},
        {R"({"time_stamp":"1"})", earlier, false},
        {R"([1,2])", earlier, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        tavroUrls().clear();
        // Seeded so each case shows whether it kept or replaced the earlier entry.
        tavroUrls().add("http://earlier", false);
        EXPECT_EQ(applyUrlConfig(parse(c.document)), c.result);
        EXPECT_EQ(entries(tavroUrls()), c.expected);
    }
}

TEST_F(URLConfigTest, CdnListIsFilledIndependently) {
    EXPECT_TRUE(applyUrlConfig(
        parse(R"({"urls":{"tavro":["http://t"],"cdn":["http://c1/gc/static","http://c2"]}})")));
    EXPECT_EQ(entries(cdnUrls()), (std::vector<std::string>{"http://c1/gc/static", "http://c2"}));

    // A document without "cdn" leaves the CDN list as the previous document set it.
    EXPECT_TRUE(applyUrlConfig(parse(R"({"urls":{"tavro":"http://t2"}})")));
    EXPECT_EQ(entries(tavroUrls()), (std::vector<std::string>{"http://t2"}));
    EXPECT_EQ(entries(cdnUrls()), (std::vector<std::string>{"http://c1/gc/static", "http://c2"}));
}

TEST_F(URLConfigTest, TelemetryEndpointFollowsTheRumSection) {
    const char* section =
        R"({"is_enable":true,"save_to_persist":true,"url":"https://rum/prod/log","key":"K1",)"
        R"("dump":{"is_enable":true,"url":"https://rum/prod/crash","key":"K1"}})";
    std::string url, key;
    int seen = 0;

    // The whole rum section is also handed, verbatim, to the app loader under QZ_RUM_CONFIG_JSON.
    applyUrlConfig(parse(std::string(R"({"rum":)") + section + "}"));
    // rumEndpoint fills url and key and returns true only when the current revision is newer than
    // `seen`, which it then updates; a second call with the same `seen` returns false.
    ASSERT_TRUE(rumEndpoint(url, key, seen));
    EXPECT_EQ(url, "https://rum/prod/log");
    EXPECT_EQ(key, "K1");
    EXPECT_FALSE(rumEndpoint(url, key, seen));  // nothing new for this revision
    EXPECT_EQ(host.launchEnv[L"QZ_RUM_CONFIG_JSON"],
              L"{\"is_enable\":true,\"save_to_persist\":true,\"url\":\"https://rum/prod/log\","
              L"\"key\":\"K1\",\"dump\":{\"is_enable\":true,\"url\":\"https://rum/prod/crash\","
              L"\"key\":\"K1\"}}");

    // The same section again: no new revision, the app loader's copy is not rewritten.
    const int revision = seen;
    const int writes = host.launchEnvWrites;
    applyUrlConfig(parse(std::string(R"({"rum":)") + section + "}"));
    EXPECT_FALSE(rumEndpoint(url, key, seen));
    EXPECT_EQ(seen, revision);
    EXPECT_EQ(host.launchEnvWrites, writes);

    // A new key is a new revision; a missing key counts as the empty key.
    applyUrlConfig(parse(R"({"rum":{"is_enable":true,"url":"https://rum/prod/log"}})"));
    ASSERT_TRUE(rumEndpoint(url, key, seen));
    EXPECT_EQ(key, "");
    EXPECT_EQ(seen, revision + 1);

    // Without a text "url" the section is not applied at all.
    applyUrlConfig(parse(R"({"rum":{"is_enable":false,"url":7,"key":"K2"}})"));
    applyUrlConfig(parse(R"({"rum":{"is_enable":false,"key":"K2"}})"));
    // Neither section was applied, so telemetry stays on and the environment keeps the previous
    // section.
    EXPECT_TRUE(rumSettings().isEnabled);
    EXPECT_EQ(host.launchEnv[L"QZ_RUM_CONFIG_JSON"],
              L"{\"is_enable\":true,\"url\":\"https://rum/prod/log\"}");
}

TEST_F(URLConfigTest, SwitchingTelemetryOffTakesEffectWithTheSameEndpoint) {
    std::string url, key;
    int seen = 0;
    applyUrlConfig(parse(R"({"rum":{"is_enable":true,"url":"https://rum/log","key":"K"}})"));
    ASSERT_TRUE(rumEndpoint(url, key, seen));

    // Only the flag changes, yet the section is applied and the environment is rewritten.
    applyUrlConfig(parse(R"({"rum":{"is_enable":false,"url":"https://rum/log","key":"K"}})"));
    EXPECT_FALSE(rumSettings().isEnabled);
    EXPECT_EQ(host.launchEnv[L"QZ_RUM_CONFIG_JSON"],
              L"{\"is_enable\":false,\"url\":\"https://rum/log\",\"key\":\"K\"}");

    // Disabled, the provider reports nothing even for a sender that never saw an endpoint.
    int fresh = 0;
    EXPECT_FALSE(rumEndpoint(url, key, fresh));
    EXPECT_EQ(fresh, 0);

    // "is_enable" must be the JSON value true.
    applyUrlConfig(parse(R"({"rum":{"is_enable":"true","url":"https://rum/log","key":"K"}})"));
    EXPECT_FALSE(rumSettings().isEnabled);
}

TEST_F(URLConfigTest, ImagesAreMergedByName) {
    // Images are merged by name across documents. A later path replaces an earlier one, a
    // non-string path is skipped and an images array is ignored, so favicon.ico and /r/x.png never
    // appear.
    applyUrlConfig(parse(R"({"in_game_resource":{"images":{
        "Launcher_bg.bmp":"/r/bg.bmp?_={{timestamp}}","Splash.png":"/r/splash.png"}}})"));
    applyUrlConfig(parse(R"({"in_game_resource":{"images":{
        "Splash.png":"/r/splash2.png","favicon.ico":5,"logo.png":"/r/logo.png"}}})"));
    applyUrlConfig(parse(R"({"in_game_resource":{"images":["/r/x.png"]}})"));

    const ImageMap expected = {
        {"Launcher_bg.bmp", "/r/bg.bmp?_={{timestamp}}"},
        {"Splash.png", "/r/splash2.png"},
        {"logo.png", "/r/logo.png"},
    };
    EXPECT_EQ(inGameImages(), expected);
}

// A pin belongs to the path it was given with: a later document naming the image again
// without one leaves it unpinned, and only 64 hexadecimal digits count as a pin.
TEST_F(URLConfigTest, ImagePinsTravelWithTheirPaths) {
    // 64 upper-case digits; the pins are kept in lower case, and "not a digest" gives no pin.
    const std::string digest(64, 'A');
    applyUrlConfig(parse(R"({"in_game_resource":{"images":{
        "bg.bmp":"/r/bg.bmp","logo.png":"/r/logo.png","icon.ico":"/r/icon.ico"},
        "image_sha256":{"bg.bmp":")" +
                         digest + R"(","logo.png":")" + digest + R"(",
        "icon.ico":"not a digest"}}})"));
    EXPECT_EQ(imagePin("bg.bmp"), std::string(64, 'a'));
    EXPECT_EQ(imagePin("logo.png"), std::string(64, 'a'));
    EXPECT_EQ(imagePin("icon.ico"), "");

    // logo.png, named again without a pin, loses its pin; bg.bmp, not named, keeps its pin; an
    // unknown image has none.
    applyUrlConfig(parse(R"({"in_game_resource":{"images":{"logo.png":"/r/logo2.png"}}})"));
    EXPECT_EQ(imagePin("logo.png"), "");
    EXPECT_EQ(imagePin("bg.bmp"), std::string(64, 'a'));
    EXPECT_EQ(imagePin("unknown.png"), "");
}

TEST_F(URLConfigTest, ManifestPathsAreExpandedWhenApplied) {
    // {{os}} and {{timestamp}} are expanded when the document is applied, so the launcher path
    // read here is already fixed.
    applyUrlConfig(parse(R"({"updates":{
        "launcher":"/l/{{os}}/launcher.json?_={{timestamp}}",
        "app_loader":"/a/app_loader.json",
        "app_game":"/g/app_game.json?_={{timestamp}}",
        "app_resource":"/r/app_resource.json"}})"));
    const std::string launcherPath = manifestPath(launcher);
    const std::string expectedStart =
        std::string("/l/") + Platform::kOsTemplateName + "/launcher.json?_=";
    EXPECT_EQ(launcherPath.rfind(expectedStart, 0), 0u) << launcherPath;
    EXPECT_EQ(launcherPath.find("{{"), std::string::npos);
    EXPECT_EQ(manifestPath(app_loader), "/a/app_loader.json");
    // An UPDATE value with no path set gives an empty string.
    EXPECT_EQ(manifestPath(static_cast<UPDATE>(4)), "");

    // A later document without a path keeps the earlier one.
    applyUrlConfig(parse(R"({"updates":{"app_loader":"/a2/app_loader.json"}})"));
    EXPECT_EQ(manifestPath(app_loader), "/a2/app_loader.json");
    // The expanded launcher path stays as it was and is not expanded again with a new timestamp.
    EXPECT_EQ(manifestPath(launcher), launcherPath);
    EXPECT_EQ(manifestPath(app_game).rfind("/g/app_game.json?_=", 0), 0u);
}

}  // namespace
}  // namespace Launcher::URLConfig
