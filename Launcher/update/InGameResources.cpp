#include "update/InGameResources.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include "config/DocumentSignature.h"
#include "config/URLConfig.h"
#include "config/UrlTemplate.h"
#include "config/UserFolders.h"
#include "fs/FileOperations.h"
#include "fs/FileSystem.h"
#include "fs/PathText.h"
#include "log/Log.h"
#include "net/Download.h"
#include "util/RunHost.h"
#include "util/Text.h"

namespace Launcher {

namespace {

constexpr const char* kRoutesPath = "/v1.4/routes/vesk?clientid={{clientId}}&_={{timestamp}}";
constexpr long kRoutesTimeoutSeconds = 5;
// The window's background picture: a fresh copy is shown at once.
constexpr const char* kBackgroundImage = "Launcher_bg.bmp";

// At most this many images transfer at once. The images are small: one after the other,
// the start waits out a round trip per image; together they take about as long as one.
constexpr std::size_t kMaxImageTransfers = 8;

// Fetches one image; true when a new copy of the window's background was stored.
bool refreshImage(const std::string& name, const std::string& remotePath) {
    if (!isPlainFileName(name)) {
        Log("skip image with invalid file name : %s", name.c_str());
        return false;
    }
    // Each transfer walks its own copy of the list: the lists have no lock.
    BaseUrlList urls = URLConfig::cdnUrls();
    const RESULT_CODE result =
        downloadCached(remotePath, inResourceDirectory(Utf8ToWide(name)), urls,
                       [](const std::string& path) { return expandedCopy(path.c_str()); });
    return result == SUCCESS && name == kBackgroundImage;
}

// The images, fetched on threads of their own while the caller goes on (the routes
// document); `finish` waits for them.
class ImageRefresh {
public:
    ImageRefresh() {
        for (const auto& entry : URLConfig::inGameImages()) {
            queue_.push_back(&entry);
        }
        if (queue_.empty()) {
            return;
        }
        // Made once here: the transfers would otherwise race to create it.
        createDirectories(resourceDirectory());
        const std::size_t count = std::min(queue_.size(), kMaxImageTransfers);
        try {
            for (std::size_t i = 0; i < count; ++i) {
                workers_.emplace_back([this] { work(); });
            }
        } catch (const std::system_error&) {
            // No further thread to be had: the ones running share the images, and `finish`
            // takes what is left when none runs.
        }
    }
    ~ImageRefresh() { finish(); }
    ImageRefresh(const ImageRefresh&) = delete;
    ImageRefresh& operator=(const ImageRefresh&) = delete;

    void finish() {
        if (workers_.empty()) {
            work();
        }
        for (std::thread& worker : workers_) {
            worker.join();
        }
        workers_.clear();
        if (backgroundStored_.exchange(false)) {
            if (RunHost* host = RunHost::current()) {
                host->postReloadBackground();
            }
        }
    }

private:
    // Each image on its own, as one after the other: a failure of one leaves the others alone.
    void work() {
        for (std::size_t index = next_++; index < queue_.size(); index = next_++) {
            // The transfers after a cancel would only delay the end of the run.
            if (isCancelRequested()) {
                return;
            }
            if (refreshImage(queue_[index]->first, queue_[index]->second)) {
                backgroundStored_ = true;
            }
        }
    }

    std::vector<const URLConfig::ImageMap::value_type*> queue_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> backgroundStored_{false};
    std::vector<std::thread> workers_;
};

void refreshRoutes() {
    // The launcher never reads the document back; the game does, in its scrambled form. A
    // document whose signature is refused is not stored (the old one stays) and the next
    // portal base URL is asked.
    const std::string path = expandedCopy(kRoutesPath);
    Signatures::downloadSigned(path, URLConfig::tavroUrls(), kRoutesTimeoutSeconds,
                               [](const std::string& body, const std::string&, const std::string&) {
                                   const std::string scrambled = ScrambleText(body);
                                   writeFileBytes(scrambled.data(), scrambled.size(),
                                                  inResourceDirectory(L"routes.json"));
                                   return SUCCESS;
                               });
}

}  // namespace

RESULT_CODE requestInGameResources() {
    // The images come from the cdn and the routes from the portal: neither waits for the
    // other.
    ImageRefresh images;
    if (!isCancelRequested()) {
        refreshRoutes();
    }
    images.finish();
    return SUCCESS;
}

}  // namespace Launcher
