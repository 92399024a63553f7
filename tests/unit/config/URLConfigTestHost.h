#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "config/URLConfig.h"
#include "fs/StorageLayout.h"
#include "support/IdleRunHost.h"

namespace UrlConfigTesting {

// The run as the URL configuration sees it: the compiled-in document, the app loader's
// environment and the busy animation.
class FakeHost : public LauncherTest::IdleRunHost {
public:
    void setLaunchEnv(const std::wstring& name, const std::wstring& value) override {
        ++launchEnvWrites;
        if (value.empty()) {
            launchEnv.erase(name);
        } else {
            launchEnv[name] = value;
        }
    }
    void setBusyAnimation(bool on) override { busy.push_back(on); }
    std::string readUrlConfigText() override { return compiledDocument; }

    std::string compiledDocument;
    std::map<std::wstring, std::wstring> launchEnv;
    int launchEnvWrites = 0;
    std::vector<bool> busy;
};

// Puts the process-wide URL configuration back into its first-use state.
inline void resetUrlConfig() {
    using namespace Launcher::URLConfig;
    tavroUrls().clear();
    cdnUrls().clear();
    inGameImages().clear();
    RumSettings& rum = rumSettings();
    std::lock_guard<std::mutex> guard(rum.lock);
    rum.url.clear();
    rum.key.clear();
    rum.isEnabled = false;
    rum.section.clear();
}

// The saved copy lives in the test program's own storage folder, which every test process
// of this program shares; tests that touch it hold this lock (a folder whose creation is
// atomic) so that parallel test runs do not see each other's files.
class StorageLock {
public:
    StorageLock() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::filesystem::create_directories(lockPath().parent_path());
        std::error_code error;
        while (!std::filesystem::create_directory(lockPath(), error)) {
            if (std::chrono::steady_clock::now() > deadline) {
                break;  // a lock left by a crashed run: take it over
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~StorageLock() {
        std::error_code error;
        std::filesystem::remove(lockPath(), error);
    }
    StorageLock(const StorageLock&) = delete;
    StorageLock& operator=(const StorageLock&) = delete;

private:
    static std::filesystem::path lockPath() {
        return std::filesystem::path(Launcher::storageDirectory()) / "url-config-test.lock";
    }
};

}  // namespace UrlConfigTesting
