#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/ScratchFolder.h"

namespace CoreTest {

// Writes an executable shell script.
inline std::filesystem::path writeScript(const LauncherTest::ScratchFolder& folder,
                                         const std::string& name, const std::string& body) {
    const auto path = folder.write(name, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
}

// The file's text once it exists and ends with a line break (the writer is done), or ""
// after a generous wait.
inline std::string awaitFile(const std::filesystem::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream file(path);
        if (file) {
            std::ostringstream text;
            text << file.rdbuf();
            const std::string content = text.str();
            if (!content.empty() && content.back() == '\n') {
                return content;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
}

}  // namespace CoreTest
