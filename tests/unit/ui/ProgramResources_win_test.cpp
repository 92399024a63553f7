#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <cwctype>
#include <string>

#include "util/Text.h"

// Every Windows executable of the project carries the program's resources (the test
// programs link them too): the application manifest and the icon.
namespace {

std::string manifestText() {
    const HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    if (found == nullptr) {
        return {};
    }
    const HGLOBAL loaded = LoadResource(nullptr, found);
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    return bytes != nullptr
               ? std::string(static_cast<const char*>(bytes), SizeofResource(nullptr, found))
               : std::string();
}

TEST(ProgramResourcesTest, TheManifestAsksForCommonControls6AndTheCallersRights) {
    const std::string manifest = manifestText();
    ASSERT_FALSE(manifest.empty()) << "no manifest (type 24, id 1) in the program";
    EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
              std::string::npos);
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);

    // The loader honoured it: the common controls come from the side-by-side assembly of
    // version 6 (the version the library itself reports differs between implementations).
    const INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
    ASSERT_TRUE(InitCommonControlsEx(&controls));
    wchar_t path[MAX_PATH] = {};
    ASSERT_NE(GetModuleFileNameW(GetModuleHandleW(L"comctl32.dll"), path, MAX_PATH), 0u);
    std::wstring lowered(path);
    for (wchar_t& c : lowered) {
        c = towlower(c);
    }
    EXPECT_NE(lowered.find(L"microsoft.windows.common-controls_6595b64144ccf1df_6."),
              std::wstring::npos)
        << "common controls loaded from " << WideToUtf8(path);
}

TEST(ProgramResourcesTest, TheProgramHasItsIcon) {
    EXPECT_NE(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, 0),
              nullptr);
}

}  // namespace
