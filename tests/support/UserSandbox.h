#pragma once

#include <filesystem>
#include <memory>

namespace LauncherTest {

// Gives this test process a user of its own while the object lives, so tests neither touch
// the real user's values nor meet each other's when run side by side: the current user's
// registry starts empty, and the user's application-data folder is `home`/data. Windows
// points the process's HKEY_CURRENT_USER at a fresh key (removed at the end); Linux points
// the XDG folders (the registry store's and the data folder) into `home`.
//
// The application-data folder is read once per process by the storage layout, so a test that
// needs it makes the sandbox before anything asks for a storage path.
class UserSandbox {
public:
    explicit UserSandbox(const std::filesystem::path& home);
    ~UserSandbox();
    UserSandbox(const UserSandbox&) = delete;
    UserSandbox& operator=(const UserSandbox&) = delete;

    // While false, every registry write of this process fails, as with a registry (or a
    // store) that cannot be written; reads find nothing.
    void setRegistryUsable(bool usable);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace LauncherTest
