/*
 * Scratch-folder and containment helpers shared by the fuzz targets. workFolder makes a folder for
 * this process once, below the temporary folder, and registers its removal at exit. Targets build
 * subfolders there, write inputs with writeFile and split one fuzz input into several with
 * splitAtNul. After the code under test has run, requireContained walks the folder. Every failed
 * check prints its path and aborts, which the fuzzer records as a crash.
 */
#include "FuzzSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "telemetry/LogReporter.h"

namespace LauncherFuzz {

namespace fs = std::filesystem;

namespace {

// Aborts rather than returning, so the fuzzer keeps the input that caused the failure.
[[noreturn]] void fail(const char* what, const fs::path& path) {
    std::fprintf(stderr, "fuzz check failed: %s: %s\n", what, path.c_str());
    std::abort();
}

// A purely lexical check: /a/b/c against /a/b gives "c" and passes, while /a/x gives "../x" and
// fails. Only a whole first component of ".." counts as outside, so a name like "..foo" is not
// mistaken for one. A path equal to folder gives "." and passes.
bool isWithin(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

const fs::path& workFolder() {
    // The process id in the name keeps parallel fuzzing processes from sharing one folder.
    static const fs::path folder = [] {
        const fs::path made =
            fs::temp_directory_path() / ("launcher-fuzz-" + std::to_string(::getpid()));
        freshFolder(made);
        std::atexit([] {
            std::error_code error;
            // Errors while removing are ignored at exit.
            fs::remove_all(workFolder(), error);
        });
        return made;
    }();
    return folder;
}

void freshFolder(const fs::path& folder) {
    std::error_code error;
    // An error from removal is overwritten by create_directories, so only a failure to create the
    // folder aborts.
    fs::remove_all(folder, error);
    fs::create_directories(folder, error);
    if (error) {
        fail("cannot create the scratch folder", folder);
    }
}

void writeFile(const fs::path& path, std::string_view bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The stream state also covers a file that could not be opened.
    if (!file) {
        fail("cannot write the input file", path);
    }
}

// For example, "a\0b\0c\0d" with count 3 gives "a", "b" and "c\0d", because the last part never
// stops at a NUL. With "a" and count 3, parts 1 and 2 stay empty.
std::vector<std::string> splitAtNul(const std::uint8_t* data, std::size_t size, std::size_t count) {
    std::vector<std::string> parts(count);
    const char* text = reinterpret_cast<const char*>(data);
    std::size_t start = 0;
    // After a NUL at the very end, start equals size, so the next part is read as empty.
    for (std::size_t part = 0; part < count && start <= size; ++part) {
        std::size_t end = size;
        if (part + 1 < count) {
            for (end = start; end < size && text[end] != '\0'; ++end) {
            }
        }
        parts[part].assign(text + start, end - start);
        start = end + 1;
    }
    return parts;
}

void requireContained(const fs::path& root, const fs::path& inside,
                      const std::vector<fs::path>& allowed) {
    std::error_code error;
    // Resolving inside itself means link targets are compared with its real location.
    const fs::path canonicalInside = fs::canonical(inside, error);
    if (error) {
        fail("the folder vanished", inside);
    }
    // The walk stops at the first error, which is checked after the loop.
    for (auto entry = fs::recursive_directory_iterator(root, error);
         !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
        const fs::path& path = entry->path();
        bool listed = false;
        for (const fs::path& name : allowed) {
            // Only exact matches are excused; entries below an allowed path are not.
            listed = listed || path == name;
        }
        if (path == inside || listed) {
            continue;
        }
        if (!isWithin(path, inside)) {
            fail("something was written outside the folder", path);
        }
        if (entry->is_symlink()) {
            // The walk never descends through a link; where the link leads is judged by resolving
            // it instead.
            entry.disable_recursion_pending();
            const fs::path resolved = fs::weakly_canonical(path, error);
            if (!error && resolved != canonicalInside && !isWithin(resolved, canonicalInside)) {
                fail("a link leads out of the folder", path);
            }
            // Clearing the error keeps one unresolvable link from ending the walk, since the loop
            // condition tests the error.
            error.clear();
        }
    }
    if (error) {
        fail("cannot walk the folder", root);
    }
}

void dropQueuedEvents() {
    // The queued records are taken and thrown away.
    Launcher::LogReporter::instance().takeQueued();
}

}  // namespace LauncherFuzz
