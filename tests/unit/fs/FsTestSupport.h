#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "fs/FileSystem.h"
#include "support/CapturedLog.h"
#include "support/IdleRunHost.h"

namespace FsTest {

inline std::wstring wide(const std::filesystem::path& path) {
    return path.wstring();
}

// Wide test paths hold ASCII only; this keeps messages and comparisons readable.
inline std::string narrowOf(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

inline std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the file-error observer received while an instance lives, and the log lines.
class ReportedErrors {
public:
    struct Report {
        std::string where;
        std::int32_t code;
        std::string desc;
    };

    ReportedErrors() {
        Launcher::setFileErrorObserver(
            [this](const char* where, std::int32_t code, const char* desc) {
                std::lock_guard<std::mutex> guard(mutex_);
                reports_.push_back({where, code, desc});
            });
    }
    ~ReportedErrors() { Launcher::setFileErrorObserver({}); }
    ReportedErrors(const ReportedErrors&) = delete;
    ReportedErrors& operator=(const ReportedErrors&) = delete;

    std::vector<Report> reports() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return reports_;
    }
    const LauncherTest::CapturedLog& log() const { return log_; }

private:
    LauncherTest::CapturedLog log_;
    mutable std::mutex mutex_;
    std::vector<Report> reports_;
};

// A run whose launcher folder refuses (or accepts) writing; nothing else is used here.
class WriteAccessHost : public LauncherTest::IdleRunHost {
public:
    explicit WriteAccessHost(bool denied) : denied_(denied) {}
    bool isWriteDenied(Launcher::UPDATE) override { return denied_; }

private:
    bool denied_;
};

// The text of an environment variable the parent test handed to its copy.
inline std::string handedDown(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

}  // namespace FsTest
