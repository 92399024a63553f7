// One damaged file of a game mended from its entry in the release's full archive with
// `fetchEntries`, for comparison with the curl tool fetching the same byte range from the same
// server (see repair_bench.sh).
//
//   repair_bench range <archive> <path>
//       Prints "<first> <last> <compressed>": the bytes of the entry of <path> in <archive>
//       (its local header to the end of its data) and its compressed size.
//   repair_bench mend <base-url> <remote-path> <archive> <game-folder> <path>
//       Lists <archive> as the publisher would, mends <path> below <game-folder> from
//       <base-url><remote-path> and prints "bytes=<fetched> seconds=<time>".

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include "fs/FileSystem.h"
#include "support/ArchiveListing.h"
#include "support/IdleRunHost.h"
#include "update/EntryFetch.h"
#include "util/Text.h"

namespace {

std::optional<Launcher::ReleaseFile> listed(const std::string& archive, const std::string& path) {
    for (Launcher::ReleaseFile& file : LauncherTest::listReleaseFiles(archive)) {
        if (file.path == path) {
            return file;
        }
    }
    std::fprintf(stderr, "%s is not in %s\n", path.c_str(), archive.c_str());
    return std::nullopt;
}

int range(const std::string& archive, const std::string& path) {
    const auto file = listed(archive, path);
    if (!file) {
        return 1;
    }
    std::ifstream in(archive, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(file->headerOffset + 26));
    unsigned char lengths[4] = {};
    in.read(reinterpret_cast<char*>(lengths), sizeof(lengths));
    const std::uint64_t nameAndExtra =
        (lengths[0] | lengths[1] << 8) + static_cast<std::uint64_t>(lengths[2] | lengths[3] << 8);
    const std::uint64_t last = file->headerOffset + 30 + nameAndExtra + file->compressedSize - 1;
    std::printf("%llu %llu %llu\n", static_cast<unsigned long long>(file->headerOffset),
                static_cast<unsigned long long>(last),
                static_cast<unsigned long long>(file->compressedSize));
    return 0;
}

int mend(const std::string& baseUrl, const std::string& remotePath, const std::string& archive,
         const std::string& folder, const std::string& path) {
    const auto file = listed(archive, path);
    if (!file) {
        return 1;
    }
    LauncherTest::IdleDownloadRun run;
    Launcher::BaseUrlList urls;
    urls.add(baseUrl, false);
    const auto start = std::chrono::steady_clock::now();
    const Launcher::EntryFetchResult result =
        Launcher::fetchEntries({remotePath, {*file}, Utf8ToWide(folder)}, urls);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (result.outcome != Launcher::EntryFetchOutcome::allMended) {
        std::fprintf(stderr, "repair failed: %s %s\n",
                     Launcher::entryFetchOutcomeText(result.outcome), result.reason.c_str());
        return 1;
    }
    std::printf("bytes=%llu seconds=%.6f\n", static_cast<unsigned long long>(result.bytesFetched),
                elapsed.count());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "range" && argc == 4) {
        return range(argv[2], argv[3]);
    }
    if (mode == "mend" && argc == 7) {
        return mend(argv[2], argv[3], argv[4], argv[5], argv[6]);
    }
    std::fprintf(stderr,
                 "usage: repair_bench range <archive> <path>\n"
                 "       repair_bench mend <base-url> <remote-path> <archive> <folder> <path>\n");
    return 2;
}
