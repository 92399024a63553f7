#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "telemetry/Identity.h"

// What the app loader stand-in recorded of its start, and the configuration every launcher
// under test must hand over to it.
namespace ProcessTest {

// What the stand-in was given: arguments, QZ_ variables, working folder and (where the
// system shows them) the files it inherited.
struct AppLoaderRecord {
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    std::string workingDirectory;
    std::vector<std::string> inheritedFiles;
    bool found = false;
};

// The record at `path` once the stand-in wrote it (it appears complete), or an empty record
// (`found` false) after a generous wait.
inline AppLoaderRecord awaitRecord(const std::filesystem::path& path,
                                   std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    AppLoaderRecord record;
    std::ifstream file(path, std::ios::binary);
    record.found = static_cast<bool>(file);
    std::string line;
    while (std::getline(file, line)) {
        const std::size_t tab = line.find('\t');
        const std::string kind = line.substr(0, tab);
        const std::string value = tab == std::string::npos ? "" : line.substr(tab + 1);
        if (kind == "arg") {
            record.arguments.push_back(value);
        } else if (kind == "env") {
            const std::size_t equals = value.find('=');
            record.environment[value.substr(0, equals)] = value.substr(equals + 1);
        } else if (kind == "cwd") {
            record.workingDirectory = value;
        } else if (kind == "fd") {
            record.inheritedFiles.push_back(value);
        }
    }
    return record;
}

// The recorded value of the variable `name`, or "<unset>".
inline std::string recordedVariable(const AppLoaderRecord& record, const std::string& name) {
    const auto found = record.environment.find(name);
    return found == record.environment.end() ? "<unset>" : found->second;
}

// The app loader got the test configuration as arguments and again as variables, with the
// launcher's folder (`launcherFolder`, as the launcher writes it: with its trailing
// separator), file and version, the new-install flag (`newInstall`) and the telemetry
// identifiers; `moreVariables` are the further ones the platform passes. Empty settings pass
// no argument and no variable.
inline void expectConfigurationHandedOver(
    const AppLoaderRecord& record, const std::string& launcherFolder,
    const std::string& launcherFile, bool newInstall,
    const std::map<std::string, std::string>& moreVariables = {}) {
    EXPECT_EQ(record.arguments,
              (std::vector<std::string>{"env=live", "brand=VQX", "clientId=VQX", "lang=en",
                                        "brandName=VQX", "pathId=VQX", "arch=unified"}));
    std::map<std::string, std::string> expected{
        {"QZ_ENV_env", "live"},
        {"QZ_ENV_brand", "VQX"},
        {"QZ_ENV_clientId", "VQX"},
        {"QZ_ENV_lang", "en"},
        {"QZ_ENV_brandName", "VQX"},
        {"QZ_ENV_pathId", "VQX"},
        {"QZ_ENV_arch", "unified"},
        {"QZ_ENV_LAUNCHER_PATH", launcherFolder},
        {"QZ_ENV_LAUNCHER_FILE_PATH", launcherFile},
        {"QZ_ENV_LAUNCHER_VERSION", "0.0.0.276"},
        {"QZ_ENV_IS_NEW_INSTALLED", newInstall ? "yes" : "<unset>"},
    };
    expected.insert(moreVariables.begin(), moreVariables.end());
    for (const auto& [name, text] : expected) {
        EXPECT_EQ(recordedVariable(record, name), text) << name;
    }
    for (const char* name : {"QZ_ENV_siteId", "QZ_ENV_tags", "QZ_ENV_atag"}) {
        EXPECT_EQ(record.environment.count(name), 0u) << name;
    }
    EXPECT_TRUE(std::regex_match(recordedVariable(record, "QZ_RUM_PUID"),
                                 std::regex("[A-Za-z0-9+/]{22}==")))
        << recordedVariable(record, "QZ_RUM_PUID");
    // The device identifier is the one the launcher keeps in the user's ticket.
    EXPECT_EQ(recordedVariable(record, "QZ_RUM_UUID"), Launcher::establishDeviceIdentifier());
}

// The launcher's log of a run that found the game running: it handed over to the app loader
// with the configuration.
inline void expectHandOverToRunningGameLogged(const std::string& log) {
    EXPECT_NE(log.find("setPatchResult RUNNING_GAME"), std::string::npos) << log;
    EXPECT_NE(log.find(R"(runApp env="live" brand="VQX" clientId="VQX" lang="en" )"
                       R"(brandName="VQX" pathId="VQX" arch="unified")"),
              std::string::npos)
        << log;
}

}  // namespace ProcessTest
