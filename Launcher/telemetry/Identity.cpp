#include "telemetry/Identity.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "log/Log.h"
#include "telemetry/LogReporter.h"

namespace Launcher {

namespace {

struct IdentityHolder {
    std::string deviceId;
    std::string runId;
};

IdentityHolder& holder() {
    static IdentityHolder identity;
    return identity;
}

// The run identifier is the Base64 text of the 16 bytes of a new random (version 4) UUID.
std::string makeRunIdentifier() {
    unsigned char uuid[16];
    if (RAND_bytes(uuid, sizeof uuid) != 1) {
        return {};
    }
    uuid[6] = static_cast<unsigned char>((uuid[6] & 0x0F) | 0x40);
    uuid[8] = static_cast<unsigned char>((uuid[8] & 0x3F) | 0x80);
    constexpr int kPredicted = 4 * ((sizeof uuid + 2) / 3);
    unsigned char text[kPredicted + 1] = {};
    const int length = EVP_EncodeBlock(text, uuid, sizeof uuid);
    if (length != kPredicted) {
        Log("Whoops, encode predicted %d but we got %d", kPredicted, length);
    }
    return std::string(reinterpret_cast<const char*>(text), kPredicted);
}

}  // namespace

void prepareIdentity() {
    IdentityHolder& identity = holder();
    if (identity.runId.empty()) {
        identity.runId = makeRunIdentifier();
    }
    CommonLogFields()["$PUID"] = identity.runId;
    // PLACEHOLDER until the stored device ticket exists (registry on Windows, its file-backed
    // stand-in on Linux): no device identifier yet, so "$UUID" stays empty.
    CommonLogFields()["$UUID"] = identity.deviceId;
}

const std::string& runIdentifier() {
    return holder().runId;
}

const std::string& deviceIdentifier() {
    return holder().deviceId;
}

}  // namespace Launcher
