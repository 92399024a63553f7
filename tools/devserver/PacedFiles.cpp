/*
 * Registers one handler per regular file under the root. Each handler reads the whole file when
 * asked and returns it as an Answer whose chunkSize and chunkDelay ask for kPiece-sized pieces
 * with a pause between them. The answer also carries the file's modification time.
 */
#include "PacedFiles.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>

namespace DevServer {

namespace {

namespace fs = std::filesystem;
using TestSupport::Answer;
using TestSupport::RecordedRequest;

// Small enough that a pause follows every few hundred milliseconds of a slow pace.
constexpr std::size_t kPiece = 16 * 1024;

}  // namespace

void servePaced(TestSupport::TestHttpServer& server, const fs::path& root,
                const std::string& mountPath, std::size_t bytesPerSecond) {
    // The pause is one piece's share of a second: at 64 KiB/s (65536 bytes) it is 16384 * 1000 /
    // 65536 = 250 ms. A very fast pace gives 0, which is raised to 1 ms.
    const auto pause = std::chrono::milliseconds(
        std::max<std::size_t>(1, kPiece * 1000 / std::max<std::size_t>(1, bytesPerSecond)));
    // A mount at "/" becomes "" so the routes do not start with "//".
    const std::string mount = mountPath == "/" ? "" : mountPath;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        const fs::path file = entry.path();
        // For example root/a/b.bin mounted at "/gc/static" gets the route "/gc/static/a/b.bin".
        const std::string path = mount + "/" + file.lexically_relative(root).generic_string();
        server.handle(path, [file, pause](const RecordedRequest& request) {
            std::ifstream in(file, std::ios::binary);
            std::error_code error;
            const auto written = fs::last_write_time(file, error);
            // A file removed or unreadable since startup, or a method other than GET or HEAD, gets
            // a 404.
            if (!in || error || (request.method != "GET" && request.method != "HEAD")) {
                return Answer::withStatus(404, "not found");
            }
            Answer answer = Answer::ok(
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
            // The file-clock time is converted to the system clock and cut to whole seconds since
            // the Unix epoch.
            answer.lastModified = std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::file_clock::to_sys(written).time_since_epoch())
                                      .count();
            answer.chunkSize = kPiece;
            answer.chunkDelay = pause;
            return answer;
        });
    }
}

}  // namespace DevServer
