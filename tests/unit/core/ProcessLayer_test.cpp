#include "core/ProcessLayer.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "util/Text.h"

// The parts of the process layer that both platforms share.
namespace Launcher {
namespace {

TEST(RelaunchTokenTest, TheFirstArgumentInAnyLetterCaseMarksARelaunch) {
    struct Case {
        const wchar_t* commandLine;
        bool relaunch;
    };
    const Case cases[] = {
        {L"rerun", true},
        {L"RERUN", true},
        {L"doridudi_rerun", true},
        {L"Dizevezizaz_Rerun", true},
        {L"", false},
        {L"rerun2", false},
        {L" rerun", false},
        {L"checkUpdateAppGame", false},
        {nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine == nullptr ? "null" : WideToUtf8(c.commandLine));
        EXPECT_EQ(ProcessLayer::isRelaunchToken(c.commandLine), c.relaunch);
    }
}

TEST(RelaunchElevationTest, AnyTargetFolderThatRefusesWritingAsksForElevation) {
    // The update of a target whose folder refuses writing asks for the relaunch: without
    // elevation the new launcher would meet the same refusal and relaunch again.
    struct Case {
        std::set<UPDATE> denied;
        bool elevate;
    };
    const Case cases[] = {
        {{}, false},
        {{launcher}, true},
        {{app_loader}, true},
        {{app_game}, true},
        {{app_loader, app_game}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProcessLayer::relaunchNeedsElevation(
                      [&c](UPDATE target) { return c.denied.count(target) != 0; }),
                  c.elevate);
    }
}

}  // namespace
}  // namespace Launcher
