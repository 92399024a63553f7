// launcher-devserver: serves the portal tree, the CDN tree and the telemetry endpoint of the
// deployment on one loopback port, logging every request, until SIGINT or SIGTERM.

#include <signal.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "DeploymentDocument.h"
#include "PacedFiles.h"
#include "RumCollector.h"
#include "support/TestHttpServer.h"

namespace {

namespace fs = std::filesystem;

// Where the deployment's cdn base URLs point below the server root.
constexpr char kCdnMount[] = "/gc/static";

// The portal and cdn paths have no default, and parseOptions rejects a run unless both name
// existing directories.
struct Options {
    int port = 8640;
    fs::path portal;
    fs::path cdn;
    fs::path rumRecords = "rum.jsonl";
    fs::path requestLog;
    // KiB per second the CDN files are served at; 0: as fast as the connection goes.
    std::size_t paceKiB = 0;
};

void usage() {
    std::fprintf(stderr,
                 "usage: launcher-devserver --portal PORTAL_DIR --cdn CDN_DIR [--port 8640] "
                 "[--rum-out rum.jsonl] [--log requests.log] [--pace KIB_PER_SECOND]\n");
}

// Reads flag and value pairs, rejecting any unknown flag. A non-numeric --port gives 0 through
// atoi, which the range check then rejects. --pace must be a whole positive decimal number, so "",
// "10k" and "0" all fail.
bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        const char* value = argv[i + 1];
        if (option == "--port") {
            options.port = std::atoi(value);
        } else if (option == "--portal") {
            options.portal = value;
        } else if (option == "--cdn") {
            options.cdn = value;
        } else if (option == "--rum-out") {
            options.rumRecords = value;
        } else if (option == "--log") {
            options.requestLog = value;
        } else if (option == "--pace") {
            char* end = nullptr;
            options.paceKiB = std::strtoul(value, &end, 10);
            if (*value == '\0' || *end != '\0' || options.paceKiB == 0) {
                return false;
            }
        } else {
            return false;
        }
    }
    // An odd argc means every flag had a value. For "--port 80 --cdn" argc is 4, the loop stops
    // before the lone --cdn, and this check rejects the run.
    return argc % 2 == 1 && options.port > 0 && options.port < 65536 &&
           fs::is_directory(options.portal) && fs::is_directory(options.cdn);
}

// The path part of an absolute URL ("http://host:port/prod/log" gives "/prod/log").
std::string urlPath(const std::string& url) {
    const auto scheme = url.find("://");
    const auto slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return slash == std::string::npos ? "/" : url.substr(slash);
}

// Local wall-clock time as HH:MM:SS; the 16-byte buffer holds the 8 characters and the terminator.
std::string clockText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof(text), "%H:%M:%S", &local);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        usage();
        return 2;
    }
    // Blocked before any thread starts, so that only the wait below takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Request lines go to the console unless --log names a file.
    std::FILE* log = stdout;
    try {
        const auto urlConfig =
            Publish::readJsonFile(Publish::deploymentFolder() / "url_config.json");
        // Only the path part of the telemetry URL from url_config.json becomes the handler's
        // route.
        const std::string rumPath = urlPath(Publish::jsonText(urlConfig, "rum", "url"));
        DevServer::RumCollector collector(Publish::jsonText(urlConfig, "rum", "key"),
                                          options.rumRecords);

        // A launcher's start opens a dozen connections at once and keeps a few of them open
        // between requests: each holds a worker thread.
        TestSupport::TestHttpServer server(64, options.port);
        server.handle(rumPath, [&collector](const TestSupport::RecordedRequest& request) {
            return collector.receive(request);
        });
        // With pacing on, servePaced then registers a handler for each CDN file on the same paths
        // the plain folder serving covers. The portal tree is mounted at "/" last.
        server.serveDirectory(options.cdn, kCdnMount);
        if (options.paceKiB != 0) {
            DevServer::servePaced(server, options.cdn, kCdnMount, options.paceKiB * 1024);
        }
        server.serveDirectory(options.portal, "/");

        if (!options.requestLog.empty()) {
            // Opened for appending, so the lines of earlier runs are kept.
            log = std::fopen(options.requestLog.c_str(), "a");
            if (log == nullptr) {
                throw std::runtime_error("cannot open " + options.requestLog.string());
            }
        }
        const std::string pace =
            options.paceKiB != 0 ? ", " + std::to_string(options.paceKiB) + " KiB/s" : "";
        std::printf(
            "launcher-devserver: http://127.0.0.1:%d (portal %s, cdn %s at %s%s, "
            "telemetry %s -> %s)\n",
            options.port, options.portal.c_str(), options.cdn.c_str(), kCdnMount, pace.c_str(),
            rumPath.c_str(), options.rumRecords.c_str());
        std::fflush(stdout);

        // requests() returns everything recorded so far, and `logged` counts how many of them are
        // already written, so each pass writes only the new tail.
        size_t logged = 0;
        const timespec tick{0, 200 * 1000 * 1000};
        for (;;) {
            // sigtimedwait returns -1 after the 200 ms tick, and the loop then only logs the new
            // requests. Because the signals are blocked, a stop arrives here as a return value
            // rather than as a handler call.
            const int signal = sigtimedwait(&stopSignals, nullptr, &tick);
            const auto requests = server.requests();
            const auto unexpected = server.unexpectedRequests();
            for (; logged < requests.size(); ++logged) {
                const auto& request = requests[logged];
                const std::string range = request.header("Range");
                std::fprintf(log, "%s %s %s%s%s\n", clockText().c_str(), request.method.c_str(),
                             request.target.c_str(), range.empty() ? "" : " ", range.c_str());
            }
            std::fflush(log);
            // The requests that arrived before the signal are written above first, so the stop
            // line always comes last.
            if (signal == SIGINT || signal == SIGTERM) {
                std::fprintf(log, "%s stopping (%zu requests, %zu not found)\n",
                             clockText().c_str(), requests.size(), unexpected.size());
                break;
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "launcher-devserver: %s\n", error.what());
        return 1;
    }
    // Only a file this program opened is closed; stdout is left alone.
    if (log != stdout) {
        std::fclose(log);
    }
    return 0;
}
