#pragma once

#include <string>
#include <thread>

#include "update/UpdateInfo.h"
#include "util/Fallbacks.h"
#include "util/ResultCode.h"
#include "util/UpdateTarget.h"

// The three update manifests are fetched in parallel early in the update sequence, each on
// a thread of its own, so their downloads overlap with the resource step and with each
// other; the update of a target then waits for its own manifest only.
//
// The registry of loaders is touched by the update worker alone (start, lookups, clearing).
namespace Launcher {

// One manifest load for one target, run on the calling thread.
class CUpdateInfoLoader {
public:
    explicit CUpdateInfoLoader(UPDATE target);
    CUpdateInfoLoader(const CUpdateInfoLoader&) = delete;
    CUpdateInfoLoader& operator=(const CUpdateInfoLoader&) = delete;

    // Nothing to start for a load on the calling thread.
    virtual RESULT_CODE start();
    // Loads the manifest over the process-wide cdn list and returns the load result.
    virtual RESULT_CODE getResult();
    virtual ~CUpdateInfoLoader();

    const UPDATE target;
    CUpdateINFO manifest;
};

namespace _UpdateLoader {

// A manifest load on a thread of its own, over its own copy of the cdn list, so loaders
// never share list state with each other or with the update worker. `manifest` may be read
// only after `getResult` returned.
class Async : public CUpdateInfoLoader {
public:
    explicit Async(UPDATE target);

    // Starts the load thread unless one is running and not yet joined. Thread-start failures
    // propagate as the thread library's system error.
    RESULT_CODE start() override;
    // Waits for a started load and returns its result; NOT_COMPLETE when none was started.
    // Not from the load thread itself.
    RESULT_CODE getResult() override;
    // Waits for the load thread.
    ~Async() override;

private:
    // This loader's own copy of the cdn base-URL list.
    URLConfig::TFallbacks<std::string> baseUrls;
    // Written by the load thread, read after it has been joined.
    RESULT_CODE result = NOT_COMPLETE;
    std::thread thread;
};

}  // namespace _UpdateLoader

// The target's loader, created (not started) on first request; the reference stays valid
// until `clearLoaders`.
_UpdateLoader::Async& loaderFor(UPDATE target);

// Destroys every loader, waiting for threads still running. Cancel the run's transfers
// first so that a loader still downloading ends early.
void clearLoaders();

// The end of update step 2, right after the URL configuration refresh: starts the loaders of
// the launcher, the app loader and the game, in that order.
void startManifestLoaders();

}  // namespace Launcher
