#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Launcher {

// Makes the run identifier (new for every process) and the device identifier (kept per
// user) and stores them as the "$PUID" and "$UUID" common telemetry fields. Called once by
// the run's start-up, before the telemetry sender starts.
void prepareIdentity();

// 24 Base64 characters of 16 random bytes; empty until prepared.
const std::string& runIdentifier();

// UUID text kept for this user; empty until prepared or when none could be established.
const std::string& deviceIdentifier();

// The device identifier without the per-process cache: the stored ticket's identifier, or a
// new one that is stored as the ticket; "" when none could be made or stored.
std::string establishDeviceIdentifier();

// The device ticket: the identifier enciphered (AES-128-CBC under the ticket key and the
// deployment's IV) in Base64, kept as the REG_SZ value "ticket" of the maker's key in the
// current user's hive. Loading fails for a missing, undecodable or undecipherable ticket, an
// identifier that does not begin with a letter or digit (raising "InvalidUUID") and the nil
// identifier.
bool loadTicket(std::string& identifier);
bool storeTicket(const std::string& identifier);

// 16 key bytes from the key text: two characters per byte, read like hexadecimal digits by
// the same arithmetic whatever the characters are; zero bytes pad a short text.
std::string ticketKeyFromText(const std::string& keyText);

// The machine identifier: a volume serial number written as "%0X-%0X" (upper and lower 16
// bits); "" when the system gives none. Computed once per process.
const std::string& machineIdentifier();
std::string formatVolumeSerial(std::uint32_t serial);

// What the system provides (one implementation per platform):
// the serial number behind the machine identifier;
std::optional<std::uint32_t> systemVolumeSerial();
// the 16 bytes of a new UUID; false when none could be made;
bool createUuidBytes(unsigned char (&bytes)[16]);
// a new UUID in its lower-case 8-4-4-4-12 text form; "" when none could be made.
std::string createUuidText();

}  // namespace Launcher
