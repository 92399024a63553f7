/*
 * Keeps the per-process run identifier and the per-user device identifier, and publishes both as
 * common telemetry fields. The device identifier is read from an enciphered registry ticket, or
 * created as a new UUID and stored as the ticket when no usable one exists. The cipher key is
 * computed once from a deployment prefix and the machine identifier, which is itself cached per
 * process. Both identifiers live in one function-local holder that `prepareIdentity` fills.
 */
#include "telemetry/Identity.h"

#include <cctype>
#include <cstdio>

#include "crypto/Base64.h"
#include "crypto/TicketCipher.h"
#include "deploy/DeploymentSettings.h"
#include "log/Log.h"
#include "telemetry/EventRecord.h"
#include "telemetry/LogReporter.h"
#include "util/RegEditor.h"

namespace Launcher {

namespace {

// Both strings stay empty until `prepareIdentity` runs.
struct IdentityHolder {
    std::string deviceId;
    std::string runId;
};

IdentityHolder& holder() {
    static IdentityHolder identity;
    return identity;
}

const std::string& ticketKey() {
    // Computed on first use and kept for the process.
    static const std::string key =
        ticketKeyFromText(std::string(Deployment::kTicketKeyPrefix) + machineIdentifier());
    return key;
}

std::string ticketIv() {
    return std::string(reinterpret_cast<const char*>(Deployment::kTicketIv),
                       sizeof Deployment::kTicketIv);
}

// The run identifier is the Base64 text of the 16 bytes of a new UUID.
std::string makeRunIdentifier() {
    unsigned char uuid[16];
    if (!createUuidBytes(uuid)) {
        return {};
    }
    return encodeBase64(uuid, sizeof uuid);
}

unsigned char highPart(unsigned char c) {
    // Gives the high nibble of a key byte. '1' (0x31) gives 0x10; 'A' (0x41) and 'a' (0x61) both
    // give 0xA0, because the product wraps to 8 bits after 0x90 is added.
    return static_cast<unsigned char>(c * 16 + ((c & 0x40) != 0 ? 0x90 : 0));
}

unsigned char lowPart(unsigned char c) {
    // Gives the low nibble. '1' + 0xD0 wraps to 0x01, 'A' + 0xC9 to 0x0A, and 'a' + 0xA9 to 0x0A.
    if ((c & 0x40) == 0) {
        return static_cast<unsigned char>(c + 0xD0);
    }
    return static_cast<unsigned char>(c + ((c & 0x20) != 0 ? 0xA9 : 0xC9));
}

}  // namespace

void prepareIdentity() {
    IdentityHolder& identity = holder();
    // A run identifier already made is kept. If creation fails, it stays empty.
    if (identity.runId.empty()) {
        identity.runId = makeRunIdentifier();
    }
    CommonLogFields()["$PUID"] = identity.runId;
    // The lambda runs only once per process, so calling this again republishes the same device
    // identifier without reading the registry again.
    static const bool deviceIdEnsured = [&identity] {
        identity.deviceId = establishDeviceIdentifier();
        return true;
    }();
    (void)deviceIdEnsured;
    CommonLogFields()["$UUID"] = identity.deviceId;
}

const std::string& runIdentifier() {
    return holder().runId;
}

const std::string& deviceIdentifier() {
    return holder().deviceId;
}

std::string establishDeviceIdentifier() {
    std::string identifier;
    if (loadTicket(identifier)) {
        return identifier;
    }
    identifier = createUuidText();
    if (identifier.empty()) {
        Log("uuid.empty()");
        return {};
    }
    if (!storeTicket(identifier)) {
        Log("fail to CRegEditor::RegKeyWrite");
        return {};
    }
    return identifier;
}

bool loadTicket(std::string& identifier) {
    // Cut down to whole 4-character Base64 groups; for example, 45 characters become 44.
    std::string ticket = readRegString("HKCU", kMakerKey, "ticket");
    ticket.resize(ticket.size() / 4 * 4);
    const auto enciphered = decodeBase64(ticket);
    if (!enciphered || enciphered->empty()) {
        return false;
    }
    const std::string plain = AesCrypt(CipherMode::CBC, ticketKey(), ticketIv(),
                                       std::string(enciphered->begin(), enciphered->end()), false);
    if (plain.empty()) {
        return false;
    }
    // A deciphered text that does not start with a letter or digit is reported with both texts
    // before the ticket is refused.
    if (std::isalnum(static_cast<unsigned char>(plain[0])) == 0) {
        enQueue(Events::invalidUUID(ticket, plain), false);
        return false;
    }
    // Text made only of '0' and '-' is the nil UUID and is refused.
    if (plain.find_first_not_of("0-") == std::string::npos) {
        return false;
    }
    identifier = plain;
    return true;
}

bool storeTicket(const std::string& identifier) {
    const std::string enciphered =
        AesCrypt(CipherMode::CBC, ticketKey(), ticketIv(), identifier, true);
    if (enciphered.empty()) {
        return false;
    }
    const std::string ticket = encodeBase64(enciphered);
    RegRoot root{};
    // An unknown root name gives `kRegInvalidParameter`, so the function returns false without
    // writing.
    const std::int32_t status =
        regRootFromName("HKCU", root)
            ? CRegEditor::RegKeyWrite(root, ticket.data(),
                                      static_cast<std::uint32_t>(ticket.size()))
            : kRegInvalidParameter;
    return status == kRegSuccess;
}

std::string ticketKeyFromText(const std::string& keyText) {
    std::string key;
    // Consumes two characters per byte and stops after 16 bytes. An odd last character contributes
    // only its high part.
    for (std::size_t i = 0; i < keyText.size() && key.size() < 16; i += 2) {
        unsigned char byte = highPart(static_cast<unsigned char>(keyText[i]));
        if (i + 1 < keyText.size()) {
            byte |= lowPart(static_cast<unsigned char>(keyText[i + 1]));
        }
        key += static_cast<char>(byte);
    }
    // Pads a short key with zero bytes to 16.
    key.resize(16, '\0');
    return key;
}

const std::string& machineIdentifier() {
    static const std::string identifier = [] {
        const std::optional<std::uint32_t> serial = systemVolumeSerial();
        return serial ? formatVolumeSerial(*serial) : std::string();
    }();
    return identifier;
}

std::string formatVolumeSerial(std::uint32_t serial) {
    char text[16];
    // "%0X" sets no width, so nothing is padded. For example, 0x00AB1234 gives "AB-1234".
    std::snprintf(text, sizeof text, "%0X-%0X", static_cast<unsigned>(serial >> 16),
                  static_cast<unsigned>(serial & 0xFFFF));
    return text;
}

}  // namespace Launcher
