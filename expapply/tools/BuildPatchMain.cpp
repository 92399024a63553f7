// expapply-build OLD_DIR NEW_DIR PATCH_FILE: writes the patch that turns one release folder
// into the next.

#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string_view>
#include <system_error>
#include <vector>

#include "PatchBuild.h"
#include "PatchError.h"

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: expapply-build [--level N] [--threads N] [--max-delta-size BYTES] "
                 "OLD_DIR NEW_DIR PATCH_FILE\n"
                 "  --level N               zstd level of every payload (default 9)\n"
                 "  --threads N             files compressed side by side (default: cores)\n"
                 "  --max-delta-size BYTES  larger changed files are stored whole "
                 "(default 268435456)\n");
}

// Succeeds only if the whole text is one number that fits Number. For example, "12x" fails because
// parsing stops at 'x', and an empty text fails because from_chars reports an invalid argument.
template <typename Number>
bool parseNumber(const char* text, Number& value) {
    const char* end = text + std::strlen(text);
    auto [rest, error] = std::from_chars(text, end, value);
    return error == std::errc() && rest == end;
}

}  // namespace

int main(int argc, char** argv) {
    expapply::BuildOptions options;
    std::vector<const char*> positional;
    // Options and positional arguments may come in any order.
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        bool ok = true;
        // An option given last, without a value, fails the i + 1 < argc test and lands in the "--"
        // branch below, which prints the usage.
        if (argument == "--level" && i + 1 < argc) {
            ok = parseNumber(argv[++i], options.level);
        } else if (argument == "--threads" && i + 1 < argc) {
            ok = parseNumber(argv[++i], options.threads);
        } else if (argument == "--max-delta-size" && i + 1 < argc) {
            ok = parseNumber(argv[++i], options.maxDeltaFileSize);
        } else if (argument.starts_with("--")) {
            ok = false;
        } else {
            positional.push_back(argv[i]);
        }
        if (!ok) {
            usage();
            return 2;
        }
    }
    // Exactly the old folder, the new folder and the patch file must remain.
    if (positional.size() != 3) {
        usage();
        return 2;
    }
    try {
        expapply::BuildSummary summary =
            expapply::buildPatch(positional[0], positional[1], positional[2], options);
        std::printf(
            "%s: %llu bytes; files: %zu added, %zu changed, %zu removed, %zu unchanged; "
            "folders: %zu made, %zu removed\n",
            positional[2], static_cast<unsigned long long>(summary.patchSize), summary.filesAdded,
            summary.filesChanged, summary.filesRemoved, summary.filesUnchanged, summary.foldersMade,
            summary.foldersRemoved);
        return 0;
    } catch (const expapply::PatchError& error) {
        std::fprintf(stderr, "expapply-build: %s (code %u)\n", error.what(), error.code());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "expapply-build: %s\n", error.what());
    }
    // Failures of the build exit with 1; usage errors exit with 2.
    return 1;
}
