/*
 * Sets XDG_CONFIG_HOME and XDG_DATA_HOME to folders under `home` while the sandbox lives. Each
 * variable is held by a ScopedVariable that puts the previous value back when the sandbox ends.
 * State creates the config and data folders, plus a plain file that stands in for an unusable
 * config folder. setRegistryUsable switches XDG_CONFIG_HOME between the real folder and that file.
 */
#include "support/UserSandbox.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace LauncherTest {

namespace {

// One environment variable set for the sandbox and put back as it was at the end.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        // getenv's pointer may be invalidated by the setenv below, so the old value is copied into
        // previous_ first.
        const char* previous = std::getenv(name);
        if (previous != nullptr) {
            previous_ = previous;
        }
        set(value);
    }
    ~ScopedVariable() {
        // A variable that existed before is restored, even if its value was empty; one that was
        // absent is removed.
        if (previous_) {
            ::setenv(name_, previous_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

    void set(const std::string& value) { ::setenv(name_, value.c_str(), 1); }

private:
    const char* name_;
    std::optional<std::string> previous_;
};

}  // namespace

struct UserSandbox::State {
    explicit State(const std::filesystem::path& home)
        : config(home / "config"),
          unusableConfig(home / "config-is-a-file"),
          configHome("XDG_CONFIG_HOME", config.string()),
          dataHome("XDG_DATA_HOME", (home / "data").string()) {
        std::filesystem::create_directories(config);
        std::filesystem::create_directories(home / "data");
        // A file where the store's folder should be: nothing can be made below it.
        std::ofstream(unusableConfig) << "not a folder";
    }

    // The paths are declared before the ScopedVariables, so they are built first and
    // config.string() can be used in configHome's initializer.
    std::filesystem::path config;
    std::filesystem::path unusableConfig;
    ScopedVariable configHome;
    ScopedVariable dataHome;
};

UserSandbox::UserSandbox(const std::filesystem::path& home)
    : state_(std::make_unique<State>(home)) {}

UserSandbox::~UserSandbox() = default;

void UserSandbox::setRegistryUsable(bool usable) {
    state_->configHome.set((usable ? state_->config : state_->unusableConfig).string());
}

}  // namespace LauncherTest
