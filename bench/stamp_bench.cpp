// The cheap check at a start: a stat of every file of a game of many files, against the
// record written after its install. Prints the best of several runs in milliseconds.
//
// stamp_bench FOLDER RECORD ROUNDS: records FOLDER's stamps in RECORD, then times ROUNDS
// checks and prints "suspects=N best_ms=T".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "update/InstalledFileStamps.h"
#include "util/Text.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: stamp_bench FOLDER RECORD ROUNDS\n");
        return 2;
    }
    const std::wstring folder = Utf8ToWide(std::string(argv[1]));
    const std::wstring record = Utf8ToWide(std::string(argv[2]));
    if (!Launcher::recordFileStamps(folder, record)) {
        std::fprintf(stderr, "stamp_bench: cannot record %s\n", argv[1]);
        return 1;
    }
    double best = 1e9;
    std::size_t suspects = 0;
    for (int round = 0; round < std::atoi(argv[3]); ++round) {
        const auto start = std::chrono::steady_clock::now();
        const auto found = Launcher::stampSuspects(folder, record);
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
        suspects = found ? found->size() : static_cast<std::size_t>(-1);
    }
    std::printf("suspects=%zu best_ms=%.2f\n", suspects, best);
    return 0;
}
