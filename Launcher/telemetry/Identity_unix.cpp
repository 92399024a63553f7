// Linux has no volume serial under the system folder: the machine identifier is derived from
// the machine id the system keeps for the installation. UUIDs are random (version 4) from
// libcrypto's generator.
#include <cstdio>
#include <fstream>

#include "crypto/WarmUp.h"
#include "telemetry/Identity.h"

namespace Launcher {

namespace {

// The 128-bit machine id (32 hexadecimal digits) folded to 32 bits by XOR of its four words.
std::optional<std::uint32_t> foldMachineId(const std::string& text) {
    if (text.size() != 32) {
        return std::nullopt;
    }
    std::uint32_t folded = 0;
    for (std::size_t word = 0; word < 4; ++word) {
        std::uint32_t value = 0;
        for (std::size_t i = word * 8; i < word * 8 + 8; ++i) {
            const char c = text[i];
            std::uint32_t digit = 0;
            if (c >= '0' && c <= '9') {
                digit = static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                digit = static_cast<std::uint32_t>(c - 'A' + 10);
            } else {
                return std::nullopt;
            }
            value = value << 4 | digit;
        }
        folded ^= value;
    }
    return folded;
}

}  // namespace

std::optional<std::uint32_t> systemVolumeSerial() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream file(path);
        std::string line;
        if (file && std::getline(file, line)) {
            if (const auto folded = foldMachineId(line)) {
                return folded;
            }
        }
    }
    return std::nullopt;
}

bool createUuidBytes(unsigned char (&bytes)[16]) {
    if (!Crypto::randomBytes(bytes, sizeof bytes)) {
        return false;
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    return true;
}

std::string createUuidText() {
    unsigned char bytes[16];
    if (!createUuidBytes(bytes)) {
        return {};
    }
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

}  // namespace Launcher
