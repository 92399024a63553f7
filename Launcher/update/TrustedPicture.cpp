/*
 * Decides whether a picture's bytes may be handed to a decoder. Every read goes through
 * readCheckedPicture's limits, and each refusal is logged with its path and reason. While
 * signatures are enabled, a downloaded image must also be pinned by URLConfig, and the SHA-256 hex
 * of its bytes must equal that pin. offerShownPicture searches the resource folder and then the
 * launcher folder. Only the copy at the resource-folder path needs the pin. Its result is whether
 * findFile returned a path that the callback accepted.
 */
#include "update/TrustedPicture.h"

#include "config/DocumentSignature.h"
#include "config/URLConfig.h"
#include "config/UserFolders.h"
#include "fs/FileSystem.h"
#include "fs/PictureCheck.h"
#include "log/Log.h"
#include "update/Checksum.h"
#include "util/Text.h"

namespace Launcher {

namespace {

void logRefusal(const std::wstring& path, const std::string& reason) {
    Log("picture refused : %s : %s", WideToUtf8(path).c_str(), reason.c_str());
}

std::string sha256Hex(const std::string& bytes) {
    StreamDigest digest(DigestAlgorithm::Sha256);
    digest.update(bytes.data(), bytes.size());
    return digest.finishHex();
}

std::optional<std::string> readWithinLimits(const std::wstring& path) {
    std::string refusal;
    std::optional<std::string> bytes = readCheckedPicture(path, &refusal);
    if (!bytes) {
        logRefusal(path, refusal);
    }
    return bytes;
}

}  // namespace

std::optional<std::string> readTrustedImage(const std::string& name, const std::wstring& path) {
    // The pin is checked first: an unpinned image is not even read.
    std::string pin;
    // With signatures off the pin stays empty, so the hash comparison below is skipped and the
    // limits alone decide.
    if (Signatures::enabled()) {
        pin = URLConfig::imagePin(name);
        if (pin.empty()) {
            logRefusal(path, "not pinned by the signed URL configuration");
            return std::nullopt;
        }
    }
    std::optional<std::string> bytes = readWithinLimits(path);
    // An exact text comparison: the pin must use the same hex letter case that finishHex produces.
    if (bytes && !pin.empty() && sha256Hex(*bytes) != pin) {
        logRefusal(path, "does not match its pinned SHA-256");
        return std::nullopt;
    }
    return bytes;
}

bool offerShownPicture(const std::wstring& name, const PictureUse& use) {
    const std::wstring downloaded = inResourceDirectory(name);
    const std::wstring found =
        findFile(name, SEARCH_RESOURCE_THEN_LAUNCHER, [&](const std::wstring& path) {
            if (!isExistingFile(path)) {
                return false;
            }
            // Only a match with the exact resource-folder path needs the pin; any other found copy
            // is checked against the limits alone.
            const std::optional<std::string> bytes = path == downloaded
                                                         ? readTrustedImage(WideToUtf8(name), path)
                                                         : readWithinLimits(path);
            return bytes && use(path, *bytes);
        });
    return !found.empty();
}

}  // namespace Launcher
