/*
 * Helpers for tests that work on real files in a scratch folder. They write and read whole files
 * with optional permission bits, and make reproducible sample and edited bytes from a seeded
 * mt19937, so equal seeds give equal bytes. They also capture a tree as a map from '/'-separated
 * relative path to NodeState, which lets two folders compare with ==.
 */
#pragma once

// Scratch folders and file snapshots for the patch tests: real files in a temporary folder,
// compared as path -> (content, permission bits).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/ScratchFolder.h"

namespace expapply::testing {

namespace fs = std::filesystem;

using LauncherTest::ScratchFolder;

// Parent folders are created first. An empty mode leaves the default permissions, while any other
// mode replaces them outright. The ASSERT_TRUE returns only from this helper, not from the calling
// test.
inline void writeFile(const fs::path& path, const std::string& content, fs::perms mode = {}) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    ASSERT_TRUE(out.good()) << path;
    if (mode != fs::perms{}) {
        fs::permissions(path, mode, fs::perm_options::replace);
    }
}

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The string is sized from file_size before reading, so it holds the whole file in one read.
    std::string content(fs::file_size(path), '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    return content;
}

// Bytes that compress a little, like program data: random runs mixed with repeated text.
inline std::string sampleBytes(size_t size, uint32_t seed) {
    // Each round appends either 128 random 32-bit words (512 bytes) or one short text entry. The
    // last round can overshoot, so the result is cut back to exactly size.
    std::mt19937 random(seed);
    std::string bytes;
    bytes.reserve(size);
    while (bytes.size() < size) {
        if (random() % 2 == 0) {
            for (int i = 0; i < 128; ++i) {
                uint32_t word = random();
                bytes.append(reinterpret_cast<const char*>(&word), sizeof(word));
            }
        } else {
            bytes += "resource table entry " + std::to_string(random() % 1000) + ";";
        }
    }
    bytes.resize(size);
    return bytes;
}

// `base` with a few ranges replaced, one inserted and one deleted: what a rebuilt binary
// looks like next to the previous one.
inline std::string editedBytes(const std::string& base, uint32_t seed) {
    // Up to four ranges of 64 to 575 bytes are overwritten, clipped at the end. Then 1000 bytes
    // are inserted at a third, and 2000 are erased at the middle only if the result exceeds 5000
    // bytes; for example, 10000 bytes become 11000, then 9000.
    std::mt19937 random(seed);
    std::string edited = base;
    for (int i = 0; i < 4 && !edited.empty(); ++i) {
        size_t at = random() % edited.size();
        size_t length = std::min<size_t>(64 + random() % 512, edited.size() - at);
        for (size_t j = 0; j < length; ++j) {
            edited[at + j] = static_cast<char>(random());
        }
    }
    edited.insert(edited.size() / 3, sampleBytes(1000, seed + 1));
    if (edited.size() > 5000) {
        edited.erase(edited.size() / 2, 2000);
    }
    return edited;
}

struct NodeState {
    bool folder = false;
    std::string content;
    fs::perms mode = fs::perms::none;
    bool operator==(const NodeState&) const = default;
};

// The mode prints in octal, so 0755 shows as 755; std::dec restores the stream afterwards.
inline std::ostream& operator<<(std::ostream& out, const NodeState& node) {
    return out << (node.folder ? "folder"
                               : "file of " + std::to_string(node.content.size()) + " bytes")
               << " mode " << std::oct << static_cast<unsigned>(node.mode) << std::dec;
}

// The paths of everything under `root`.
inline std::vector<std::string> listing(const fs::path& root) {
    std::vector<std::string> paths;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        paths.push_back(item.path().lexically_relative(root).generic_string());
    }
    // Sorted because the order of directory iteration is unspecified.
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Everything under `root` (symbolic links as their target text), by '/'-separated path.
inline std::map<std::string, NodeState> snapshot(const fs::path& root) {
    std::map<std::string, NodeState> nodes;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        NodeState node;
        // symlink_status records a link itself rather than what it points to, so a link is stored
        // as its target text.
        fs::file_status status = item.symlink_status();
        // Masked to perms::all, so only the nine permission bits take part in comparisons.
        node.mode = status.permissions() & fs::perms::all;
        if (status.type() == fs::file_type::directory) {
            node.folder = true;
        } else if (status.type() == fs::file_type::symlink) {
            node.content = "-> " + fs::read_symlink(item.path()).string();
        } else {
            node.content = readFile(item.path());
        }
        // generic_string gives '/' separators on every platform, so keys from two trees line up.
        nodes[item.path().lexically_relative(root).generic_string()] = node;
    }
    return nodes;
}

inline std::vector<uint8_t> readBytes(const fs::path& path) {
    std::string text = readFile(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

inline void writeBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    writeFile(path, std::string(bytes.begin(), bytes.end()));
}

}  // namespace expapply::testing
