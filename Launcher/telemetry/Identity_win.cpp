// The machine identifier is the serial number of the volume holding the Windows folder;
// UUIDs come from the RPC runtime.
#include <windows.h>

#include <rpc.h>

#include <cstring>

#include "telemetry/Identity.h"

namespace Launcher {

namespace {

// RPC_S_UUID_LOCAL_ONLY still yields a usable UUID, which is unique only on this computer, so it
// counts as success.
bool createUuid(UUID& uuid) {
    const RPC_STATUS status = UuidCreate(&uuid);
    return status == RPC_S_OK || status == RPC_S_UUID_LOCAL_ONLY;
}

}  // namespace

std::optional<std::uint32_t> systemVolumeSerial() {
    char directory[MAX_PATH] = {};
    const UINT length = GetWindowsDirectoryA(directory, MAX_PATH);
    // A result above MAX_PATH - 1 is the buffer size the path would need, so the text did not fit
    // and is not used.
    if (length == 0 || length > MAX_PATH - 1) {
        return std::nullopt;
    }
    // The drive letter's root, e.g. "C:\" for "C:\Windows".
    const char root[] = {directory[0], ':', '\\', '\0'};
    DWORD serial = 0;
    if (!GetVolumeInformationA(root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(serial);
}

bool createUuidBytes(unsigned char (&bytes)[16]) {
    UUID uuid{};
    if (!createUuid(uuid)) {
        return false;
    }
    static_assert(sizeof uuid == sizeof bytes);
    // The struct's in-memory layout is copied, so the first three fields keep the machine's byte
    // order, not the order of the text form.
    std::memcpy(bytes, &uuid, sizeof bytes);
    return true;
}

std::string createUuidText() {
    UUID uuid{};
    if (!createUuid(uuid)) {
        return {};
    }
    RPC_CSTR text = nullptr;
    if (UuidToStringA(&uuid, &text) != RPC_S_OK || text == nullptr) {
        return {};
    }
    std::string result(reinterpret_cast<const char*>(text));
    // Frees the string the RPC runtime allocated, only after it has been copied into result.
    RpcStringFreeA(&text);
    return result;
}

}  // namespace Launcher
