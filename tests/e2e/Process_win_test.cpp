#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "InstanceTestLock_win.h"
#include "ProcessTestSupport_win.h"
#include "config/Config.h"
#include "config/UserFolders.h"
#include "core/ProcessLauncher.h"
#include "support/ScratchFolder.h"
#include "support/SignedDocuments.h"
#include "support/TestHttpServer.h"
#include "support/ZipArchive.h"
#include "unit/patch/ZipTestSupport.h"
#include "util/RegEditor.h"
#include "util/Text.h"

// The built launcher as a Windows process under test: one instance at a time, the relaunch
// wait, the hand-over to a running app loader with the configuration, the device ticket in the
// registry, the device report, the move to the per-user folder, the cancel and the
// fatal-error text.
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ProcessTest::LauncherFolder;
using TestSupport::Answer;
using TestSupport::TestHttpServer;

constexpr wchar_t kInstanceName[] = L"fLauncher made by Tovan Reld and since 2015";
constexpr char kRefreshPath[] = "/v1.4/plx/launcher";
constexpr char kRumAccepted[] = R"({"statusCode":200})";

// Waits until no launcher of the prefix holds the single-instance mutex (a relaunched one
// the test did not start itself); false after a generous wait.
bool awaitNoLauncher(std::chrono::seconds limit = 90s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, kInstanceName);
        if (mutex == nullptr) {
            return true;
        }
        CloseHandle(mutex);
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
}

// The installer's marker of a new installation, removed again when the object ends.
class NewInstallMarker {
public:
    // Exactly the bytes of `value`, without a terminating NUL: the marker the launcher
    // recognises.
    explicit NewInstallMarker(const std::string& value) {
        Launcher::CRegEditor editor;
        if (editor.CreateKey(Launcher::RegRoot::CurrentUser, kKey) == Launcher::kRegSuccess) {
            editor.SetValue("new_installed", Launcher::kRegSz, value.data(),
                            static_cast<std::uint32_t>(value.size()));
        }
    }
    ~NewInstallMarker() { RegDeleteKeyA(HKEY_CURRENT_USER, kKey); }
    NewInstallMarker(const NewInstallMarker&) = delete;
    NewInstallMarker& operator=(const NewInstallMarker&) = delete;

private:
    // The compiled-in configuration's client and path: VQX and VQX.
    static constexpr const char* kKey = "Software\\KAVO\\VQX\\VQX";
};

std::string storedTicket() {
    return Launcher::readRegString("HKCU", Launcher::kMakerKey, "ticket");
}

void forgetTicket() {
    RegDeleteKeyValueA(HKEY_CURRENT_USER, Launcher::kMakerKey, "ticket");
}

std::vector<rapidjson::Document> rumRecords(const TestHttpServer& server) {
    std::vector<rapidjson::Document> records;
    for (const std::string& text : server.rumRecords(LauncherFolder::kRumPath)) {
        rapidjson::Document record;
        record.Parse(text.c_str());
        if (!record.HasParseError() && record.IsObject()) {
            records.push_back(std::move(record));
        }
    }
    return records;
}

const rapidjson::Value* findRecord(const std::vector<rapidjson::Document>& records,
                                   const char* name) {
    for (const rapidjson::Document& record : records) {
        if (record.HasMember("LogName") && record["LogName"].IsString() &&
            std::string(record["LogName"].GetString()) == name) {
            return &record;
        }
    }
    return nullptr;
}

// The app loader got the configuration, with the new-install flag (`newInstall`) and the
// telemetry settings, in the folder it lives in.
void expectConfigurationHandedOver(const ProcessTest::AppLoaderRecord& record,
                                   const LauncherFolder& folder, const TestHttpServer& server,
                                   bool newInstall = true) {
    ProcessTest::expectConfigurationHandedOver(
        record, folder.folderText(), folder.executable().string(), newInstall,
        {{"QZ_RUM_CONFIG_JSON", R"({"is_enable":true,"url":")" +
                                    server.url(LauncherFolder::kRumPath) +
                                    R"(","key":"test-key"})"}});
    EXPECT_EQ(fs::path(record.workingDirectory), folder / "Loader");
}

// An app loader of the launcher folder, started like a game the user plays.
class RunningGame {
public:
    explicit RunningGame(const LauncherFolder& folder) {
        const fs::path appLoader = folder / "Loader/ZOzar.exe";
        fs::create_directories(appLoader.parent_path());
        fs::copy_file(FAKE_APP_LOADER_PATH, appLoader);
        game_ = ProcessTest::startStayingAppLoader(appLoader, folder / "game");
        const std::wstring loader = (folder / "Loader").wstring() + L"\\";
        for (int i = 0; i < 2000 && !Launcher::isAppLoaderRunning(loader); ++i) {
            std::this_thread::sleep_for(5ms);
        }
    }
    bool running() const { return game_->started() && !game_->hasEnded(); }

private:
    std::unique_ptr<ProcessTest::Started> game_;
};

TEST(ProcessWinTest, ARunningAppLoaderIsHandedOverToWithTheConfiguration) {
    ProcessTest::InstanceTestLock lock;
    TestHttpServer server;
    server.answer(LauncherFolder::kRumPath, Answer::ok(kRumAccepted));
    LauncherFolder folder(server);
    const NewInstallMarker marker("ok");
    const RunningGame game(folder);
    ASSERT_TRUE(game.running());

    auto environment = ProcessTest::recordingAppLoader(folder / "app_loader_record.txt");
    // Inherited values of empty settings are removed, not passed on.
    environment["QZ_ENV_siteId"] = "inherited";
    environment["QZ_ENV_tags"] = "inherited";
    auto launcher = folder.start(L"", environment);
    EXPECT_EQ(launcher->wait(), 2);
    EXPECT_EQ(launcher->standardError(), "");

    const ProcessTest::AppLoaderRecord record =
        ProcessTest::awaitRecord(folder / "app_loader_record.txt");
    ASSERT_TRUE(record.found) << folder.log();
    expectConfigurationHandedOver(record, folder, server);

    ProcessTest::expectHandOverToRunningGameLogged(folder.log());

    // The started app loader holds no single-instance mutex: the next start is not refused.
    auto next = folder.start(L"", ProcessTest::recordingAppLoader(folder / "next_record.txt"));
    EXPECT_EQ(next->wait(), 2);
    EXPECT_TRUE(ProcessTest::awaitRecord(folder / "next_record.txt").found);
}

TEST(ProcessWinTest, ThePlayerCanStartAgainWhileTheLastTelemetryIsStillSent) {
    ProcessTest::InstanceTestLock lock;
    TestHttpServer server;
    // The telemetry endpoint takes every batch and never answers.
    Answer stalled = Answer::ok(kRumAccepted);
    stalled.fault = TestSupport::Fault::StallBeforeBody;
    server.answer(LauncherFolder::kRumPath, stalled);
    LauncherFolder folder(server);
    const RunningGame game(folder);
    ASSERT_TRUE(game.running());

    auto first = folder.start(L"", ProcessTest::recordingAppLoader(folder / "first_record.txt"));
    ASSERT_TRUE(ProcessTest::awaitRecord(folder / "first_record.txt").found) << folder.log();
    // The mutex is let go while the launcher still waits for the endpoint's answer.
    EXPECT_TRUE(awaitNoLauncher());
    EXPECT_FALSE(first->hasEnded());
    EXPECT_EQ(folder.log().find("- failed to perform rum"), std::string::npos)
        << "the mutex was held until the send ended";
    auto again = folder.start(L"", ProcessTest::recordingAppLoader(folder / "again_record.txt"));
    EXPECT_EQ(again->wait(), 2);
    EXPECT_TRUE(ProcessTest::awaitRecord(folder / "again_record.txt").found);

    // The last send gives up after a few seconds, not after the post's 30-second limit.
    EXPECT_EQ(first->wait(20s), 2);
    // Cut short: under way when the time was up (42), or started late with what was left (28).
    EXPECT_TRUE(std::regex_search(
        folder.log(), std::regex("- failed to perform rum : curl result code (42|28)")));
}

// The content network of the test's server: each release's manifest at /cdn/m/<target>.json,
// signed with the development key, and its full archive beside it.
class Cdn {
public:
    explicit Cdn(TestHttpServer& server) : server_(server) {
        server.serveDirectory(root_.path(), "/cdn");
    }

    // The manifest text of a release of `target` whose full archive holds `files`.
    std::string release(const std::string& target, const std::string& version,
                        const std::vector<ZipTest::Entry>& files) {
        const std::string archive = "m/" + target + "/" + version + "/full.zip";
        fs::create_directories((root_ / archive).parent_path());
        ZipTest::writeZip(root_ / archive, files);
        return R"({"update":{"name":")" + target + R"(","version":")" + version +
               R"(","path":"{{currentPath}}/)" + target +
               R"(/{{version}}","full":{"file":"full.zip","type":"zip","size":)" +
               std::to_string(fs::file_size(root_ / archive)) + R"(,"checksum":")" +
               TestSupport::sha256Hex(ProcessTest::readText((root_ / archive).string())) +
               R"("},"from":{}}})";
    }

    // Publishes the release as the one the manifest names.
    void publish(const std::string& target, const std::string& version,
                 const std::vector<ZipTest::Entry>& files) {
        const std::string manifest = release(target, version, files);
        ZipTest::writeAll(root_ / ("m/" + target + ".json"), manifest);
        ZipTest::writeAll(root_ / ("m/" + target + ".json.minisig"),
                          TestSupport::signatureFor(manifest, "/m/" + target + ".json"));
    }

    // The manifests of `target` answer in turn; the last one repeats.
    void publishInTurn(const std::string& target, const std::vector<std::string>& manifests) {
        std::vector<Answer> answers;
        std::vector<Answer> signatures;
        const std::string path = "/m/" + target + ".json";
        for (const std::string& manifest : manifests) {
            answers.push_back(Answer::ok(manifest));
            signatures.push_back(Answer::ok(TestSupport::signatureFor(manifest, path)));
        }
        server_.answerSequence("/cdn" + path, answers);
        server_.answerSequence("/cdn" + path + ".minisig", signatures);
    }

    // The releases of the app loader (the stand-in "ZOzar.exe") and of the game.
    void publishAppLoaderAndGame() {
        publish("app_loader", "1.0",
                {ZipTest::fileEntry("ZOzar.exe", ProcessTest::readText(FAKE_APP_LOADER_PATH))});
        publish("app_game", "2.0", {ZipTest::fileEntry("game.txt", "game 2.0")});
    }

private:
    TestHttpServer& server_;
    LauncherTest::ScratchFolder root_{"cdn"};
};

// The launcher's own release: the running version (the launcher's record is compiled into it).
constexpr char kRunningLauncherVersion[] = "0.0.0.276";

TEST(ProcessWinTest, AnUpdateRunInstallsTheReleasesAndStartsTheAppLoader) {
    ProcessTest::InstanceTestLock lock;
    TestHttpServer server;
    server.answer(LauncherFolder::kRumPath, Answer::ok(kRumAccepted));
    LauncherFolder folder(server);
    Cdn cdn(server);
    cdn.publish("launcher", kRunningLauncherVersion, {});
    cdn.publishAppLoaderAndGame();
    const NewInstallMarker marker("ok");

    auto launcher =
        folder.start(L"", ProcessTest::recordingAppLoader(folder / "app_loader_record.txt"));
    EXPECT_EQ(launcher->wait(), 2);
    EXPECT_EQ(launcher->standardError(), "");

    const ProcessTest::AppLoaderRecord record =
        ProcessTest::awaitRecord(folder / "app_loader_record.txt");
    ASSERT_TRUE(record.found) << folder.log();
    expectConfigurationHandedOver(record, folder, server);
    EXPECT_EQ(ProcessTest::readText(folder / "Game/game.txt"), "game 2.0");
    EXPECT_NE(folder.log().find("setPatchResult SUCCESS"), std::string::npos) << folder.log();
    // Nothing was fetched for the launcher: its release is the running one.
    EXPECT_TRUE(
        server.requestsFor("/cdn/m/launcher/" + std::string(kRunningLauncherVersion) + "/full.zip")
            .empty());
}

TEST(ProcessWinTest, ALauncherThatReplacedItselfStartsTheNewOneWhichFinishesTheRun) {
    ProcessTest::InstanceTestLock lock;
    TestHttpServer server;
    server.answer(LauncherFolder::kRumPath, Answer::ok(kRumAccepted));
    LauncherFolder folder(server);
    Cdn cdn(server);
    // A newer launcher release first; the launcher it installs (whose compiled-in record
    // names the running version) then finds its own release published.
    cdn.publishInTurn("launcher",
                      {cdn.release("launcher", "0.0.0.277",
                                   {ZipTest::fileEntry("launcher.exe",
                                                       ProcessTest::readText(LAUNCHER_EXE_PATH))}),
                       cdn.release("launcher", kRunningLauncherVersion, {})});
    cdn.publishAppLoaderAndGame();

    auto first =
        folder.start(L"", ProcessTest::recordingAppLoader(folder / "app_loader_record.txt"));
    EXPECT_EQ(first->wait(), 2);
    EXPECT_EQ(first->standardError(), "") << "a relaunch is no failure";

    // The new launcher waits for the old one, updates the rest and starts the app loader.
    const ProcessTest::AppLoaderRecord record =
        ProcessTest::awaitRecord(folder / "app_loader_record.txt");
    EXPECT_TRUE(awaitNoLauncher());
    const std::string log = folder.log();
    ASSERT_TRUE(record.found) << log;
    expectConfigurationHandedOver(record, folder, server, false);
    EXPECT_NE(log.find("setPatchResult NEED_RERUN"), std::string::npos) << log;
    EXPECT_NE(log.find("runProcess : " + folder.executable().string() + "  rerun"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("setPatchResult SUCCESS"), std::string::npos) << log;
    EXPECT_EQ(server.requestsFor("/cdn/m/launcher/0.0.0.277/full.zip").size(), 1u);
    EXPECT_EQ(server.requestsFor("/cdn/m/launcher.json").size(), 2u);
}

TEST(ProcessWinTest, OneLauncherRunsAtATimeAndARelaunchWaitsForItsPredecessor) {
    ProcessTest::InstanceTestLock lock;
    TestHttpServer server;
    // The first launcher waits for the portal's answer (its body) until the test lets it go
    // on, at most the refresh's time limit of a few seconds.
    Answer stalled = Answer::ok(R"({"urls":{}})");
    stalled.fault = TestSupport::Fault::StallBeforeBody;
    server.answer(kRefreshPath, stalled);
    // Accepted telemetry: the first launcher ends without retrying its last batch, well
    // within the relaunched one's wait.
    server.answer(LauncherFolder::kRumPath, Answer::ok(kRumAccepted));
    LauncherFolder folder(server);

    auto first = folder.start(L"");
    ASSERT_TRUE(server.waitForRequests(1, 60s));

    auto second = folder.start(L"");
    EXPECT_EQ(second->wait(), 1);
    EXPECT_EQ(second->standardError(), "");

    auto relaunched = folder.start(L"rerun");
    std::this_thread::sleep_for(500ms);
    server.releaseStalls();
    EXPECT_EQ(first->wait(), 2);
    EXPECT_EQ(relaunched->wait(), 2);
    EXPECT_EQ(server.requestsFor(kRefreshPath).size(), 2u) << "the refused start asked nothing";
}

TEST(ProcessWinTest, ARelaunchGivesUpWhenItsPredecessorNeverEnds) {
    ProcessTest::InstanceTestLock lock;
    TestHttpServer server;
    LauncherFolder folder(server);
    // The predecessor: whoever holds the named mutex of the user's session.
    HANDLE predecessor = CreateMutexW(nullptr, FALSE, kInstanceName);
    ASSERT_NE(predecessor, nullptr);
    ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));

    const auto start = std::chrono::steady_clock::now();
    auto relaunched = folder.start(L"RERUN");
    EXPECT_EQ(relaunched->wait(), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 3000ms);
    EXPECT_EQ(relaunched->standardError(), "");
    CloseHandle(predecessor);
    EXPECT_EQ(server.requests().size(), 0u);
}

TEST(ProcessWinTest, AFailedRunShowsItsResultAndRunIdentifier) {
    ProcessTest::InstanceTestLock lock;
    TestHttpServer server;
    LauncherFolder folder(server);
    auto launcher = folder.start(L"");
    EXPECT_EQ(launcher->wait(), 2);
    const std::string shown = launcher->standardError();
    EXPECT_TRUE(std::regex_match(
        shown, std::regex("Error: Fatal error [A-Z_]+\r?\nPID: [A-Za-z0-9+/]{22}==\r?\n")))
        << shown;
}

TEST(ProcessWinTest, TheDeviceTicketIsWrittenOnceAndReadBackByTheNextRun) {
    ProcessTest::InstanceTestLock lock;
    TestHttpServer server;
    server.answer(LauncherFolder::kRumPath, Answer::ok(kRumAccepted));
    LauncherFolder folder(server);
    const RunningGame game(folder);
    forgetTicket();

    std::vector<ProcessTest::AppLoaderRecord> runs;
    std::vector<std::string> tickets;
    for (const char* name : {"first.txt", "second.txt"}) {
        auto launcher = folder.start(L"", ProcessTest::recordingAppLoader(folder / name));
        EXPECT_EQ(launcher->wait(), 2);
        runs.push_back(ProcessTest::awaitRecord(folder / name));
        tickets.push_back(storedTicket());
    }
    const std::string identifier = ProcessTest::recordedVariable(runs[0], "QZ_RUM_UUID");
    EXPECT_TRUE(std::regex_match(
        identifier, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
        << identifier;
    EXPECT_EQ(ProcessTest::recordedVariable(runs[1], "QZ_RUM_UUID"), identifier);
    EXPECT_NE(ProcessTest::recordedVariable(runs[1], "QZ_RUM_PUID"),
              ProcessTest::recordedVariable(runs[0], "QZ_RUM_PUID"));
    // Enciphered, 64 Base64 characters, kept as it was by the second run.
    EXPECT_TRUE(std::regex_match(tickets[0], std::regex("[A-Za-z0-9+/]{64}"))) << tickets[0];
    EXPECT_EQ(tickets[1], tickets[0]);
    EXPECT_EQ(tickets[0].find(identifier), std::string::npos);

    // Every record of both runs carries the identifier.
    const auto records = rumRecords(server);
    ASSERT_FALSE(records.empty());
    for (const rapidjson::Document& record : records) {
        ASSERT_TRUE(record.HasMember("$UUID"));
        EXPECT_EQ(std::string(record["$UUID"].GetString()), identifier);
    }
}

TEST(ProcessWinTest, TheDeviceReportCarriesTheSystemAndItsInventory) {
    ProcessTest::InstanceTestLock lock;
    TestHttpServer server;
    server.answer(LauncherFolder::kRumPath, Answer::ok(kRumAccepted));
    LauncherFolder folder(server);
    auto launcher = folder.start(L"");
    EXPECT_EQ(launcher->wait(), 2);

    const auto records = rumRecords(server);
    const rapidjson::Value* device = findRecord(records, "DEVICE");
    ASSERT_NE(device, nullptr) << folder.log();
    const rapidjson::Value& fields = (*device)["~"];
    EXPECT_EQ(std::string(fields["s@OSFullName"].GetString()).rfind("Windows ", 0), 0u);
    EXPECT_TRUE(
        std::regex_match(fields["s@OSVersion"].GetString(), std::regex(R"(\d+\.\d+\.\d+)")));
    EXPECT_EQ(std::string(fields["s@CpuVendor"].GetString()).size(), 12u);
    EXPECT_GT(fields["l@TotalPhysMem"].GetUint64(), 0u);
    EXPECT_EQ(fields["l@TotalPhysMemMiB"].GetUint64(), fields["l@TotalPhysMem"].GetUint64() >> 20);
    EXPECT_EQ(fields["l@OSBit"].GetInt64(), 64);

    // Each inventory is a list of one JSON text per instance, or the text of the failed
    // query's {"hResult": ...}.
    const std::set<std::string> osProperties{"Caption", "BuildNumber", "Version",
                                             "CodeSet", "CSName",      "MUILanguages"};
    for (const char* name : {"j@Board", "j@Bios", "j@VideoController", "j@OS"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fields.HasMember(name));
        const rapidjson::Value& field = fields[name];
        if (field.IsString()) {
            rapidjson::Document failure;
            failure.Parse(field.GetString());
            ASSERT_TRUE(failure.IsObject() && failure.HasMember("hResult")) << field.GetString();
            EXPECT_LT(failure["hResult"].GetInt(), 0);
            continue;
        }
        ASSERT_TRUE(field.IsArray());
        for (const auto& text : field.GetArray()) {
            rapidjson::Document instance;
            instance.Parse(text.GetString());
            ASSERT_TRUE(instance.IsObject()) << text.GetString();
            EXPECT_FALSE(instance.HasMember("CreationClassName"));
            EXPECT_FALSE(instance.HasMember("SystemCreationClassName"));
            if (std::string(name) == "j@OS") {
                for (const auto& member : instance.GetObject()) {
                    EXPECT_EQ(osProperties.count(member.name.GetString()), 1u)
                        << member.name.GetString();
                }
            }
        }
    }
    // Wine answers every one of the four classes; the operating system's caption is there.
    ASSERT_TRUE(fields["j@OS"].IsArray());
    ASSERT_EQ(fields["j@OS"].Size(), 1u);
    rapidjson::Document os;
    os.Parse(fields["j@OS"][0].GetString());
    EXPECT_TRUE(os.HasMember("Caption"));
    EXPECT_EQ(std::string(os["Version"].GetString()), fields["s@OSVersion"].GetString());
}

// An installation under the program-files folder, marked by its installer as needing the
// per-user copy: the launcher copies itself to the user's data folder and starts that copy.
TEST(ProcessWinTest, AnInstallationUnderProgramFilesMovesToThePerUserFolder) {
    ProcessTest::InstanceTestLock lock;
    TestHttpServer server;
    server.answer(LauncherFolder::kRumPath, Answer::ok(kRumAccepted));
    LauncherFolder logs(server);

    wchar_t programFiles[MAX_PATH] = {};
    ASSERT_TRUE(SUCCEEDED(
        SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, programFiles)));
    const fs::path installed =
        fs::path(programFiles) / ("launcher-e2e-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(installed);
    std::error_code refused;
    if (!fs::create_directories(installed, refused)) {
        GTEST_SKIP() << "the program-files folder takes no new folder from this user: "
                     << refused.message();
    }
    fs::copy_file(LAUNCHER_EXE_PATH, installed / "launcher.exe");
    std::ofstream(installed / "patchw32.dll", std::ios::binary) << "installer marker";
    LauncherFolder::writeUrlConfig(installed, server);

    ASSERT_EQ(Launcher::loadLauncherConfig(), Launcher::SUCCESS);
    const fs::path bin = fs::path(Launcher::userDataDirectory()) / "bin";
    fs::remove(bin / "launcher.exe");
    // The copy there finds the test's server through its own saved configuration.
    LauncherFolder::writeUrlConfig(bin, server);

    auto launcher = logs.startProgram(installed / "launcher.exe", L"");
    EXPECT_EQ(launcher->wait(), 2);
    EXPECT_EQ(launcher->standardError(), "") << "a relaunch is no failure";
    ASSERT_TRUE(fs::exists(bin / "launcher.exe"));
    EXPECT_EQ(ProcessTest::readText(bin / "launcher.exe"),
              ProcessTest::readText(LAUNCHER_EXE_PATH));

    // The copy runs (the first launcher stopped before refreshing the URL configuration; the
    // copy refreshes it) and ends.
    for (int i = 0; i < 1200 && server.requestsFor(kRefreshPath).empty(); ++i) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(server.requestsFor(kRefreshPath).size(), 1u);
    EXPECT_TRUE(awaitNoLauncher());
    const std::string log = logs.log();
    EXPECT_NE(log.find("setPatchResult NEED_RERUN_IN_APPDATA"), std::string::npos) << log;
    EXPECT_NE(log.find("launcher update path : " + (bin / "").string()), std::string::npos) << log;

    // Wine lets go of a program's folder a moment after its last process is gone.
    for (const fs::path& folder : {installed, bin}) {
        std::error_code error;
        for (int i = 0; i < 100 && fs::remove_all(folder, error) == static_cast<std::uintmax_t>(-1);
             ++i) {
            std::this_thread::sleep_for(50ms);
        }
    }
}

struct WindowSearch {
    DWORD processId;
    HWND found;
};

BOOL CALLBACK matchLauncherWindow(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<WindowSearch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    if (owner == search->processId && std::wstring(name) == L"ZOZar.Launcher") {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// The launcher's window, once it exists: class "ZOZar.Launcher", owned by the process.
HWND launcherWindow(DWORD processId) {
    WindowSearch search{processId, nullptr};
    EnumWindows(&matchLauncherWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

TEST(ProcessWinTest, ClosingTheWindowDuringAStalledDownloadCancelsTheRun) {
    ProcessTest::InstanceTestLock lock;
    TestHttpServer server;
    server.answer(LauncherFolder::kRumPath, Answer::ok(kRumAccepted));
    Answer stalled = Answer::ok(R"({"urls":{}})");
    stalled.fault = TestSupport::Fault::StallBeforeBody;
    server.answer(kRefreshPath, stalled);
    LauncherFolder folder(server);

    auto launcher = folder.start(L"");
    ASSERT_TRUE(server.waitForRequests(1, 60s));
    HWND window = nullptr;
    for (int i = 0; i < 100 && window == nullptr; ++i) {
        window = launcherWindow(launcher->id());
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(window, nullptr) << "the launcher shows no window: does Wine have a display?";
    ASSERT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
    EXPECT_EQ(launcher->wait(), 2);
    EXPECT_EQ(launcher->standardError(), "") << "a cancel is no failure";

    const auto records = rumRecords(server);
    const rapidjson::Value* exitRecord = findRecord(records, "launcher.exit");
    ASSERT_NE(exitRecord, nullptr);
    EXPECT_EQ(std::string((*exitRecord)["~"]["s@result"].GetString()), "USERCANCELED");
    // The worker's late result went to a window that no longer existed.
    EXPECT_EQ(folder.log().find("setPatchResult"), std::string::npos) << folder.log();
}

}  // namespace
