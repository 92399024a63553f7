#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include <rapidjson/document.h>

#include "util/Fallbacks.h"
#include "util/ResultCode.h"
#include "util/UpdateTarget.h"

// The URL configuration ("url_config.json"): where the portal service, the content delivery
// network and the telemetry endpoint live, the manifest paths and the in-game images. A copy
// is compiled in; the copy fetched from the portal in the previous run is preferred when it
// is valid and not older; every run fetches it again (the update sequence's refresh) and
// applies it at once.
//
// The lists, images and manifest paths have no lock: they are written at start-up and by the
// update worker before any download, and read afterwards. Only the telemetry settings are
// shared with another thread (the telemetry sender) and carry a mutex.
namespace Launcher::URLConfig {

// A base-URL list whose entries may hold URL-template variables, expanded on registration.
class URLs : public TFallbacks<std::string> {
public:
    void add(const std::string& entry, bool selectIt) override;
};

// Base URLs of the portal service ("urls"."tavro").
URLs& tavroUrls();
// Base URLs of the content delivery network ("urls"."cdn").
URLs& cdnUrls();

// The telemetry endpoint of the "rum" section.
struct RumSettings {
    std::mutex lock;
    // Guarded by `lock`.
    std::string url;
    std::string key;
    // Counts changes of `url` or `key`, so the sender notices a new endpoint cheaply.
    int revision = 0;
    // "rum"."is_enable" is the JSON value true.
    std::atomic<bool> isEnabled{false};
    // The whole section as compact JSON, as last handed to the app loader. Used only by the
    // thread applying documents.
    std::string section;
};
RumSettings& rumSettings();

// Image file name to path template (relative to the cdn base URLs).
using ImageMap = std::map<std::string, std::string>;
ImageMap& inGameImages();

// The SHA-256 (lower-case hexadecimal) that the document which last named image `name`
// gave for it in "in_game_resource"."image_sha256"; "" when it gave none (documents older
// than the pins give none). Any thread: the window asks while the worker may apply a
// refreshed document.
std::string imagePin(const std::string& name);

// The expanded manifest path of the target from "updates"; empty for an unknown target or
// when no document named one.
std::string manifestPath(UPDATE target);

// Applies a parsed document: base-URL lists, telemetry endpoint (and the app loader's copy of
// the "rum" section), images, manifest paths. True when the portal list holds at least one
// base URL afterwards.
bool applyUrlConfig(const rapidjson::Document& document);

// Start-up: the saved copy when it is valid and not older than the compiled-in document,
// else the compiled-in document. False when no portal base URL results. The saved copy is
// checked against the keys trusted at that moment: install them first
// (`Signatures::useDeploymentKeys`).
bool loadUrlConfig();

// The portal route the document is fetched from, its variables expanded; its path names the
// document in signatures.
std::string urlConfigRoute();

// Keeps a fetched document (scrambled) and its signature for the next run's `loadUrlConfig`,
// so that a kill at any moment leaves a copy that a later start accepts: the new signature is
// written first beside the one that vouches for the copy on the disk ("url_config.json.minisig"
// or, after a save cut short, "url_config.json.minisig.incoming"), then the copy, then the
// usual signature file; each file is replaced as a whole. An empty signature removes the
// signatures kept before. False (the failure reported) when the copy could not be saved with
// its signature; the signing time may be remembered only after a true.
bool saveUrlConfig(const std::string& text, const std::string& signature);

// Removes the saved copy from where earlier versions kept it (the storage folder).
void removeLegacySavedCopy();

// The telemetry endpoint provider (see `RumEndpointProvider`): false while sending is
// disabled or when `revision` is already the settings' revision; otherwise copies URL, key
// and revision out and returns true.
bool rumEndpoint(std::string& url, std::string& key, int& revision);

}  // namespace Launcher::URLConfig
