#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/RunHost.h"

// What the fuzz targets share: a run that asks nothing, scratch folders, and the check that
// whatever a target wrote stayed in the folder it was given.
namespace LauncherFuzz {

// The run as the lower layers see it in a quiet launcher: progress goes nowhere, every folder
// takes new files, the compiled-in URL document is whatever the target sets.
class QuietRun : public Launcher::RunHost {
public:
    void postProgress(float) override {}
    bool isWriteDenied(Launcher::UPDATE) override { return false; }
    void setLaunchEnv(const std::wstring&, const std::wstring&) override {}
    void setBusyAnimation(bool) override {}
    void postReloadBackground() override {}
    std::string readUrlConfigText() override { return urlConfigText; }
    // Every installed target is usable.
    std::optional<std::string> checkUpdatePath(Launcher::UPDATE, const Launcher::CVersionInfo&,
                                               const Launcher::CUpdateINFO&) override {
        return std::string();
    }
    void markUpdated(Launcher::UPDATE) override {}

    std::string urlConfigText;
};

// A folder of this process below the system's temporary folder, made empty on first use and
// removed when the process ends normally.
const std::filesystem::path& workFolder();

// Removes `folder` with everything in it and creates it empty.
void freshFolder(const std::filesystem::path& folder);

// Writes the bytes as the whole file.
void writeFile(const std::filesystem::path& path, std::string_view bytes);

// The input split at NUL bytes into exactly `count` parts (missing parts are empty; the last
// part keeps any further NUL bytes).
std::vector<std::string> splitAtNul(const std::uint8_t* data, std::size_t size, std::size_t count);

// Aborts unless everything below `root` (links not followed) lies in `inside` or is one of
// `allowed` (paths directly below `root`), and unless every link in `inside` resolves to a
// place in `inside`. An archive or difference file that reaches out of the folder it is
// applied to is the worst thing these inputs could do.
void requireContained(const std::filesystem::path& root, const std::filesystem::path& inside,
                      const std::vector<std::filesystem::path>& allowed = {});

// Drops the telemetry records refusals queued, so a long run does not pile them up.
void dropQueuedEvents();

}  // namespace LauncherFuzz
