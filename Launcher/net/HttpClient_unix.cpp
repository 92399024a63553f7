#include "net/HttpClient.h"

#include <sys/utsname.h>

#include <cctype>
#include <fstream>
#include <string>

namespace Launcher {

namespace {

// The value of NAME in os-release ("Debian GNU/Linux"), unquoted; "Linux" when the file or
// the key is missing, as the os-release format prescribes.
std::string distributionName() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream file(path);
        if (!file) {
            continue;
        }
        std::string line;
        while (std::getline(file, line)) {
            if (line.rfind("NAME=", 0) != 0) {
                continue;
            }
            std::string value = line.substr(5);
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front()) {
                value = value.substr(1, value.size() - 2);
            }
            return value.empty() ? "Linux" : value;
        }
        return "Linux";
    }
    return "Linux";
}

}  // namespace

std::string getOsName() {
    return "Linux " + distributionName();
}

std::string getOsVersion() {
    // The kernel release ("6.1.0-18-amd64") read as major.minor.patch.
    utsname names{};
    unsigned parts[3] = {0, 0, 0};
    if (uname(&names) == 0) {
        const char* cursor = names.release;
        for (unsigned& part : parts) {
            if (!std::isdigit(static_cast<unsigned char>(*cursor))) {
                break;
            }
            while (std::isdigit(static_cast<unsigned char>(*cursor))) {
                part = part * 10 + static_cast<unsigned>(*cursor - '0');
                ++cursor;
            }
            if (*cursor != '.') {
                break;
            }
            ++cursor;
        }
    }
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
           std::to_string(parts[2]);
}

std::string getUserAgentArchitecture() {
    utsname names{};
    return uname(&names) == 0 ? std::string(names.machine) : std::string("unknown");
}

}  // namespace Launcher
