/*
 * Carries one launcher run from start to stop, on top of operations that a platform subclass
 * supplies. init takes the single-instance lock, runs awake (configuration, file log, trusted
 * keys, URL configuration), fills the common telemetry fields, starts the RUM sender and enqueues
 * the start event. startWorker runs the update sequence on a thread that returns its result
 * through postResult. handleResult acts on that result, records the exit and asks the window to
 * close. stop cancels, joins the worker, releases the lock, joins the helper threads and stops the
 * reporter. Guard flags make repeated calls to these steps return early.
 */
#include "core/MainProcess.h"

#include "config/Config.h"
#include "config/DocumentSignature.h"
#include "config/URLConfig.h"
#include "config/UrlTemplate.h"
#include "config/UserFolders.h"
#include "config/VersionInfo.h"
#include "fs/FileLogSink.h"
#include "fs/FileSystem.h"
#include "fs/StorageLayout.h"
#include "log/Log.h"
#include "net/HttpClient.h"
#include "net/RumSender.h"
#include "telemetry/DeviceReport.h"
#include "telemetry/EventRecord.h"
#include "telemetry/Identity.h"
#include "telemetry/LogReporter.h"
#include "util/Platform.h"
#include "util/Text.h"

namespace Launcher {

namespace {

std::string installedVersion(UPDATE target) {
    return versionRecord(target).version;
}

// Results that end the run without a fatal-error box: success, the user's cancel, a restart into a
// new launcher, and a game that is already running.
bool isQuietResult(RESULT_CODE result) {
    return result == SUCCESS || result == USERCANCELED || result == RESTART ||
           result == RUNNING_GAME;
}

}  // namespace

MainProcess::MainProcess() = default;

MainProcess::~MainProcess() = default;

// Only a start that succeeded sets initialized, so a later call after a failure tries the lock
// again, while awake returns its cached result.
int MainProcess::init() {
    if (initialized) {
        return 0;
    }
    // The start is refused before any configuration is read when the lock is not taken.
    if (!acquireSingleInstance()) {
        return 1;
    }
    // Brand and environment failures get their own texts; any other failure goes to
    // showFatalError.
    const RESULT_CODE awoken = awake();
    if (awoken == INVALID_BRAND) {
        showError(L"Invalid brand");
        return 1;
    }
    if (awoken == INVALID_ENVIRONMENT) {
        showError(L"Invalid environment");
        return 1;
    }
    if (awoken != SUCCESS) {
        showFatalError(awoken);
        return 1;
    }

    // These fields are filled before the RUM sender starts and before init enqueues its first
    // event.
    const Config& config = Config::getInstance();
    LogFieldMap& common = CommonLogFields();
    common["LogSource"] = "PLX.launcher";
    common["GameCode"] = "KQ";
    common["OS"] = Platform::kTelemetryOsName;
    common["CIBuildVersion"] = kCiBuildVersion;
    common["ClientId"] = config.clientId;
    common["BrandID"] = config.brandId;
    common["ServerZone"] = config.environment;

    buildUserAgent(kCiBuildVersion);

    // The reporter is one instance for the whole process; when it already runs, the identity and
    // the sender are not set up a second time.
    LogReporter& reporter = LogReporter::instance();
    if (!reporter.isRunning()) {
        prepareIdentity();
        // Start-up (`awake`) installed the trusted keys, which decide whether signatures are
        // checked.
        startRumSender(
            reporter, &URLConfig::rumEndpoint,
            [] { return URLConfig::rumSettings().isEnabled.load(); },
            Signatures::enabled() ? RumTransport::TlsOnly : RumTransport::AllowPlainTwin);
    }

    // Records the launcher folder, the architectures, whether the app loader's architecture is
    // auto-detected, and the installed versions of the app loader and the game.
    enQueue(Events::launcherStart(launcherDirectory(), config.arch, config.appLoaderArch,
                                  config.isAutoDetectAppLoaderArch, installedVersion(app_loader),
                                  installedVersion(app_game)),
            false);

    // The device report runs on a helper thread kept in auxThreads, which stop joins; the callback
    // lets a subclass add its fields through fillDeviceRecord.
    auxThreads.emplace_back(
        [this] { reportDevice([this](EventRecord& record) { fillDeviceRecord(record); }); });

    // Failed file operations go through the virtual reportFileError, so platform subclasses can
    // leave out errors they expect.
    setFileErrorObserver([this](const char* where, int code, const char* desc) {
        reportFileError(where, code, desc);
    });
    // The file operations sit below telemetry; their events reach the reporter from here.
    setFileEventObserver(
        [](const char* eventName, const std::vector<std::pair<const char*, std::string>>& fields) {
            // Each file event becomes an error event under the name the file layer gave it, with
            // its name-value pairs as text fields.
            EventRecord record;
            record.setEvent(Events::kError, eventName);
            for (const auto& [name, value] : fields) {
                record.setText(name, value);
            }
            enQueue(record, false);
        });

    // Set only here, after every step has succeeded.
    initialized = true;
    return 0;
}

// Its result is cached, so a call from init after the check mode already ran awake returns the
// first outcome without loading anything again.
RESULT_CODE MainProcess::awake() {
    if (awakeDone) {
        return awakeResult;
    }
    // Marked done before any work, so a failed load is never retried.
    awakeDone = true;
    Log("launcher awake : CI_BUILD_VERSION %s, LauncherPath : %s", kCiBuildVersion,
        WideToUtf8(launcherDirectory()).c_str());
    awakeResult = loadConfig();
    registerFileLogSink();
    if (awakeResult != SUCCESS) {
        return awakeResult;
    }
    // Once for the whole run, before the first signed document (the URL configuration's saved
    // copy): every document of the run is checked against the same keys.
    Signatures::useDeploymentKeys();
    // A URL configuration that fails to load turns an otherwise successful start into
    // FAIL_TO_LOAD_URL_CONFIG.
    if (!URLConfig::loadUrlConfig()) {
        awakeResult = FAIL_TO_LOAD_URL_CONFIG;
    }
    return awakeResult;
}

bool MainProcess::isWriteDenied(UPDATE target) {
    // Only 1 counts as denied; 2, for an administrator, does not.
    return probeWriteAccess(target) == 1;
}

// The base reports 0, so nothing is denied unless a subclass probes.
int MainProcess::probeWriteAccess(UPDATE) {
    return 0;
}

// SUCCESS and RUNNING_GAME both start the app loader, and its result becomes the run's result.
RESULT_CODE MainProcess::onFinished(RESULT_CODE result) {
    switch (result) {
        case SUCCESS:
        case RUNNING_GAME:
            return runApp();
        case NEED_RERUN: {
            // The lock is released before the new launcher starts, so that launcher can take it
            // while it waits; a successful relaunch becomes RESTART, which is a quiet result.
            releaseSingleInstance();
            const RESULT_CODE relaunched = relaunch({L"rerun"});
            return relaunched == SUCCESS ? RESTART : relaunched;
        }
        case NEED_RERUN_IN_APPDATA: {
            releaseSingleInstance();
            const RESULT_CODE relaunched = relaunchFromBin({L"rerun"});
            return relaunched == SUCCESS ? RESTART : relaunched;
        }
        default:
            return result;
    }
}

void MainProcess::onTargetUpdated(UPDATE) {}

void MainProcess::onAllUpdated() {}

// A report without an operation name is dropped.
void MainProcess::reportFileError(const char* where, int code, const char* desc) {
    if (where == nullptr) {
        return;
    }
    enQueue(Events::fileError(where, code, desc), false);
}

void MainProcess::postReloadBackground() {}

void MainProcess::showError(const std::wstring& text) {
    showMessage(L"Error", text);
}

// For example, a failing result with a run identifier shows "Fatal error <name>" followed by a
// line "PID: <id>"; an empty identifier leaves only the first line.
void MainProcess::showFatalError(RESULT_CODE result) {
    if (isQuietResult(result)) {
        return;
    }
    std::string text = std::string("Fatal error ") + resultCodeName(result);
    const std::string& runId = runIdentifier();
    if (!runId.empty()) {
        text += "\nPID: " + runId;
    }
    showError(Utf8ToWide(text));
}

RESULT_CODE MainProcess::onLaunchedFromLoader() {
    return SUCCESS;
}

RESULT_CODE MainProcess::loadConfig() {
    return loadLauncherConfig();
}

std::string MainProcess::readUrlConfigText() {
    return readFileBytes(inLauncherDirectory(L"url_config.json"));
}

// An empty value erases the name, so the map never holds an empty variable.
void MainProcess::setLaunchEnv(const std::wstring& name, const std::wstring& value) {
    if (value.empty()) {
        launchEnv.erase(name);
    } else {
        launchEnv[name] = value;
    }
}

void MainProcess::fillDeviceRecord(EventRecord&) {}

// Each argument is converted to UTF-8 and compared whole, ignoring letter case; the word inside a
// longer argument does not match.
bool MainProcess::hasArgument(const char* word) {
    for (const std::wstring& argument : getArguments()) {
        if (CompareNoCase(WideToUtf8(argument).c_str(), word) == 0) {
            return true;
        }
    }
    return false;
}

bool MainProcess::isCheckUpdateAppGame() {
    return hasArgument("checkUpdateAppGame");
}

bool MainProcess::isVerifyAppGame() {
    return hasArgument("verifyAppGame");
}

bool MainProcess::isRepairAppGame() {
    return hasArgument("repairAppGame");
}

// The target is recorded before subclasses are told, so onTargetUpdated already finds it in
// updatedTargets; recording it twice changes nothing.
void MainProcess::markUpdated(UPDATE target) {
    updatedTargets.insert(target);
    onTargetUpdated(target);
}

// Only the first call counts: once handleResult has recorded the final result, stop's
// cancel-or-success guess sends no second exit event.
void MainProcess::trackExit(RESULT_CODE result) {
    if (exitTracked) {
        return;
    }
    exitTracked = true;
    enQueue(Events::launcherExit(resultCodeName(result), installedVersion(app_loader),
                                 installedVersion(app_game)),
            true);
}

// onFinished may start the app loader or a relaunch first, so the exit event and the message box
// reflect that step's result, not the worker's.
void MainProcess::handleResult(RESULT_CODE result) {
    Log("setPatchResult %s", resultCodeName(result));
    const RESULT_CODE final = onFinished(result);
    trackExit(final);
    showFatalError(final);
    postClose();
}

void MainProcess::startWorker() {
    // A worker that exists, whether still running or finished but not joined, makes a second call
    // do nothing.
    if (worker.joinable()) {
        return;
    }
    // The thread captures this, so the object must outlive it; stop guarantees that by joining.
    worker = std::thread([this] { postResult(runUpdateSequence()); });
}

void MainProcess::stop() {
    // Guarded so that a second destroy notification does nothing.
    if (stopping) {
        return;
    }
    stopping = true;
    // Pending work is cancelled first so the worker can return and be joined; the exit result is
    // USERCANCELED only when cancelRequested is set.
    cancelAll();
    trackExit(cancelRequested.load() ? USERCANCELED : SUCCESS);
    if (worker.joinable()) {
        worker.join();
    }
    // Nothing of the installation is touched from here on: the player may start the launcher
    // again while this process still hands its last records to telemetry.
    releaseSingleInstance();
    // Helper threads such as the device report are joined after the lock is released, and the
    // reporter is stopped last.
    for (std::thread& thread : auxThreads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
    auxThreads.clear();
    LogReporter::instance().stop();
}

}  // namespace Launcher
