#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

// What the process tests of every platform share about the programs they start.
namespace ProcessTest {

// Changes to the inherited environment: a name with an empty value is removed.
using Environment = std::map<std::string, std::string>;

// The whole file as it is stored (a program's output, a log); "" when it cannot be read.
inline std::string readText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace ProcessTest
