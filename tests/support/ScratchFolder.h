#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace LauncherTest {

// A fresh, empty folder under the system's temporary folder, removed with everything in it
// when the object ends.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& tag = "scratch") {
        static std::atomic<unsigned> counter{0};
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        path_ = std::filesystem::temp_directory_path() /
                ("launcher-" + tag + "-" + std::to_string(stamp) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    // The folder's path as the launcher writes folder texts: with a trailing separator.
    std::wstring folderText() const { return (path_ / "").wstring(); }
    // The same for the folder `name` inside this one.
    std::wstring folderText(const std::string& name) const { return (path_ / name / "").wstring(); }

    // Writes `content` to `name` (relative to the folder), creating parent folders.
    std::filesystem::path write(const std::string& name, const std::string& content) const {
        const auto file = path_ / name;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

private:
    std::filesystem::path path_;
};

}  // namespace LauncherTest
