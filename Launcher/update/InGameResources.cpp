#include "update/InGameResources.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <string>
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
#include "fs/PictureCheck.h"
#include "log/Log.h"
#include "net/Download.h"
#include "update/TrustedPicture.h"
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

// The image slots that name one remote file: it is fetched once for all of them.
struct ImageGroup {
    std::string remotePath;
    std::vector<std::string> names;
};

// The image map's slots grouped by the remote file they name (the same text, as the map
// gives it), in the map's order.
std::vector<ImageGroup> groupImages(const URLConfig::ImageMap& images) {
    std::vector<ImageGroup> groups;
    for (const auto& slot : images) {
        const std::string& remotePath = slot.second;
        auto group = std::find_if(groups.begin(), groups.end(), [&](const ImageGroup& candidate) {
            return candidate.remotePath == remotePath;
        });
        if (group == groups.end()) {
            groups.push_back(ImageGroup{remotePath, {}});
            group = std::prev(groups.end());
        }
        group->names.push_back(slot.first);
    }
    return groups;
}

// While documents are signed, an image the signed configuration does not pin is never
// fetched: nothing could tell its bytes from anyone else's.
bool isPinnedWhenSigned(const std::string& name) {
    if (!Signatures::enabled() || !URLConfig::imagePin(name).empty()) {
        return true;
    }
    Log("picture refused : %s : not pinned by the signed URL configuration", name.c_str());
    return false;
}

// Fetches one remote image into every slot naming it; true when a new copy of the window's
// background was stored.
bool refreshImage(const ImageGroup& group, const TransferLimits& limits) {
    std::vector<std::string> names;
    std::vector<std::wstring> destinations;
    for (const std::string& name : group.names) {
        if (!isPlainFileName(name)) {
            Log("skip image with invalid file name : %s", name.c_str());
            continue;
        }
        if (!isPinnedWhenSigned(name)) {
            continue;
        }
        names.push_back(name);
        destinations.push_back(inResourceDirectory(Utf8ToWide(name)));
    }
    if (names.empty()) {
        return false;
    }
    // Each transfer walks its own copy of the list: the lists have no lock.
    BaseUrlList urls = URLConfig::cdnUrls();
    const std::vector<RESULT_CODE> results = downloadCachedCopies(
        group.remotePath, destinations, urls,
        [](const std::string& path) { return expandedCopy(path.c_str()); }, limits,
        [&names](std::size_t index, const std::wstring& path) {
            return readTrustedImage(names[index], path).has_value();
        });
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (results[i] == SUCCESS && names[i] == kBackgroundImage) {
            return true;
        }
    }
    return false;
}

// The images, fetched on threads of their own while the caller goes on (the routes
// document); `finish` waits for them.
class ImageRefresh {
public:
    explicit ImageRefresh(std::chrono::milliseconds deadline)
        : queue_(groupImages(URLConfig::inGameImages())),
          limits_{kMaxPictureBytes, std::chrono::steady_clock::now() + deadline} {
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
            if (refreshImage(queue_[index], limits_)) {
                backgroundStored_ = true;
            }
        }
    }

    const std::vector<ImageGroup> queue_;
    const TransferLimits limits_;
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

RESULT_CODE requestInGameResources(std::chrono::milliseconds imageDeadline) {
    // The images come from the cdn and the routes from the portal: neither waits for the
    // other.
    ImageRefresh images(imageDeadline);
    if (!isCancelRequested()) {
        refreshRoutes();
    }
    images.finish();
    return SUCCESS;
}

}  // namespace Launcher
