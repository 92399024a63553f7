#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "support/UserSandbox.h"

namespace LauncherTest {

namespace {

// Where the sandboxes live in the real current user's registry while they exist.
constexpr wchar_t kSandboxesKey[] = L"Software\\LauncherTestSandboxes";
constexpr wchar_t kUserShellFolders[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

std::wstring uniqueKeyName() {
    static std::atomic<unsigned> counter{0};
    return std::wstring(kSandboxesKey) + L"\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(counter++);
}

HKEY createKey(HKEY parent, const std::wstring& path) {
    HKEY key = nullptr;
    return RegCreateKeyExW(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS
               ? key
               : nullptr;
}

}  // namespace

struct UserSandbox::State {
    std::wstring keyPath;
    HKEY root = nullptr;     // the sandbox's HKEY_CURRENT_USER
    HKEY deleted = nullptr;  // a key that no longer exists: nothing can be made below it
};

UserSandbox::UserSandbox(const std::filesystem::path& home) : state_(std::make_unique<State>()) {
    State& state = *state_;
    state.keyPath = uniqueKeyName();
    state.root = createKey(HKEY_CURRENT_USER, state.keyPath);
    if (state.root == nullptr) {
        ADD_FAILURE() << "cannot create a sandbox key below HKCU\\Software\\LauncherTestSandboxes";
        return;
    }
    const std::wstring deletedPath = state.keyPath + L"\\deleted";
    state.deleted = createKey(HKEY_CURRENT_USER, deletedPath);
    RegDeleteKeyW(HKEY_CURRENT_USER, deletedPath.c_str());

    // The shell reads the user's folders from the user's registry.
    const std::filesystem::path data = home / "data";
    std::filesystem::create_directories(data);
    const HKEY folders = createKey(state.root, kUserShellFolders);
    if (folders != nullptr) {
        const std::wstring text = data.wstring();
        RegSetValueExW(folders, L"AppData", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(folders);
    }
    if (RegOverridePredefKey(HKEY_CURRENT_USER, state.root) != ERROR_SUCCESS) {
        ADD_FAILURE() << "cannot point HKEY_CURRENT_USER at the sandbox key";
    }
}

UserSandbox::~UserSandbox() {
    State& state = *state_;
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    for (HKEY key : {state.root, state.deleted}) {
        if (key != nullptr) {
            RegCloseKey(key);
        }
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, state.keyPath.c_str());
    // Gone once the last sandbox of the machine has ended; others keep it meanwhile.
    RegDeleteKeyW(HKEY_CURRENT_USER, kSandboxesKey);
}

void UserSandbox::setRegistryUsable(bool usable) {
    RegOverridePredefKey(HKEY_CURRENT_USER, usable ? state_->root : state_->deleted);
}

}  // namespace LauncherTest
