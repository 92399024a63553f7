#pragma once

// Shared by the extraction tests: real archives (support/ZipArchive.h), a scratch folder, a
// run host whose progress and cancel flag the test controls, and what the code under test
// logged and reported to telemetry.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "fs/FileSystem.h"
#include "log/Log.h"
#include "support/IdleRunHost.h"
#include "support/ScratchFolder.h"
#include "support/ZipArchive.h"
#include "util/Text.h"

namespace ZipTest {

namespace fs = std::filesystem;

inline std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeAll(const fs::path& path, const std::string& data) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// Bytes that deflate cannot shrink.
inline std::string randomBytes(std::size_t count, unsigned seed = 7) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(generator() & 0xFF);
    }
    return bytes;
}

// The folder tree below `root` as sorted relative paths ('/' separated; folders end in '/').
inline std::vector<std::string> treeOf(const fs::path& root) {
    std::vector<std::string> paths;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
        std::string relative = fs::relative(it->path(), root).generic_string();
        if (it->is_directory() && !it->is_symlink()) {
            relative += '/';
        }
        paths.push_back(relative);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

using LauncherTest::ScratchFolder;

inline std::wstring wide(const fs::path& path) {
    return Utf8ToWide(path.string());
}

// The run as extraction sees it: records progress, and asks for a cancel after a given
// number of progress steps when told to.
class FakeRunHost : public LauncherTest::IdleRunHost {
public:
    void postProgress(float fraction) override {
        progress.push_back(fraction);
        if (cancelAfterSteps && progress.size() >= *cancelAfterSteps) {
            cancelRequested.store(true);
        }
    }

    std::vector<float> progress;
    std::optional<std::size_t> cancelAfterSteps;
};

// What the code under test logged, the telemetry records it queued (parsed from the
// reporter's log line) and the file errors it reported, while an instance lives. The one log
// sink of the test program is registered during static initialisation.
class Observed {
public:
    Observed() {
        setActive(true);
        Launcher::setFileErrorObserver([](const char* where, std::int32_t code, const char* desc) {
            std::lock_guard<std::mutex> guard(state().mutex);
            state().fileErrors.push_back(FileError{where ? where : "", code, desc ? desc : ""});
        });
    }
    ~Observed() {
        Launcher::setFileErrorObserver({});
        setActive(false);
    }
    Observed(const Observed&) = delete;
    Observed& operator=(const Observed&) = delete;

    // Forgets what was seen so far.
    void clear() { setActive(true); }

    struct FileError {
        std::string where;
        std::int32_t code;
        std::string desc;
    };

    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> guard(state().mutex);
        return state().lines;
    }

    bool logged(const std::string& line) const {
        const auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }

    std::vector<FileError> fileErrors() const {
        std::lock_guard<std::mutex> guard(state().mutex);
        return state().fileErrors;
    }

    // The queued records named `name`, each as its parsed JSON object.
    std::vector<rapidjson::Document> events(const std::string& name) const {
        static const std::string kPrefix = "LogReporter::enQueue\r\n";
        std::vector<rapidjson::Document> found;
        for (const std::string& line : lines()) {
            if (line.compare(0, kPrefix.size(), kPrefix) != 0) {
                continue;
            }
            rapidjson::Document record;
            record.Parse(line.c_str() + kPrefix.size());
            if (!record.HasParseError() && record.IsObject() && record.HasMember("LogName") &&
                name == record["LogName"].GetString()) {
                found.push_back(std::move(record));
            }
        }
        return found;
    }

    // The typed fields ("~") of the only record named `name`, as member name -> text
    // ("s@..." strings, "l@..." integers in decimal), in record order.
    std::vector<std::pair<std::string, std::string>> onlyEventFields(
        const std::string& name) const {
        std::vector<std::pair<std::string, std::string>> fields;
        const auto records = events(name);
        EXPECT_EQ(records.size(), 1u) << name;
        if (records.size() != 1 || !records[0].HasMember("~")) {
            return fields;
        }
        for (const auto& member : records[0]["~"].GetObject()) {
            std::string value;
            if (member.value.IsString()) {
                value = member.value.GetString();
            } else if (member.value.IsUint64()) {
                value = std::to_string(member.value.GetUint64());
            } else if (member.value.IsInt64()) {
                value = std::to_string(member.value.GetInt64());
            } else if (member.value.IsNull()) {
                value = "null";
            }
            fields.emplace_back(member.name.GetString(), value);
        }
        return fields;
    }

private:
    struct State {
        std::mutex mutex;
        bool active = false;
        std::vector<std::string> lines;
        std::vector<FileError> fileErrors;
    };

    static State& state() {
        static State instance;
        return instance;
    }

    static void setActive(bool active) {
        std::lock_guard<std::mutex> guard(state().mutex);
        state().active = active;
        state().lines.clear();
        state().fileErrors.clear();
    }

    static void receive(_Util::LogLevel, const char* text) {
        std::lock_guard<std::mutex> guard(state().mutex);
        if (state().active) {
            state().lines.emplace_back(text);
        }
    }

    static inline const bool registered_ = [] {
        state();
        _Util::registerLogSink(&Observed::receive);
        return true;
    }();
};

}  // namespace ZipTest
