/*
 * Reads zip external attributes as a Unix-style mode, according to the host system named in the
 * high byte of the entry's version-made-by field. It also derives the permission bits an extracted
 * entry gets. zipHostFor picks one of three process-wide readers, and extractedPermissions
 * consults them only for archives made on Unix.
 */
#include "patch/ZipHost.h"

namespace Launcher {

namespace {

constexpr std::uint32_t kFileTypeMask = 0xF000;
constexpr std::uint32_t kDirectoryType = 0x4000;  // octal 040000
constexpr std::uint32_t kSymlinkType = 0xA000;    // octal 0120000

constexpr std::uint32_t kDosReadOnly = 0x01;
constexpr std::uint32_t kDosDirectory = 0x10;

constexpr std::uint32_t kReadableByAll = 0x124;   // octal 0444
constexpr std::uint32_t kWritableByAll = 0x92;    // octal 0222
constexpr std::uint32_t kExecutableByAll = 0x49;  // octal 0111

constexpr std::uint32_t kPermissionBits = 0777;
constexpr std::uint32_t kOwnerAll = 0700;
constexpr std::uint32_t kDefaultFilePermissions = 0644;
constexpr std::uint32_t kDefaultFolderPermissions = 0755;

}  // namespace

std::uint32_t ZipHost::hostMode(std::uint32_t externalAttributes) const {
    // Unix-made entries keep st_mode in the high 16 bits. For example, 0x81A40000 gives 0x81A4,
    // which is a regular file with 0644.
    return externalAttributes >> 16;
}

bool ZipHost::isDirectoryEntry(std::uint32_t externalAttributes) const {
    return (hostMode(externalAttributes) & kFileTypeMask) == kDirectoryType;
}

bool ZipHost::isSymlinkEntry(std::uint32_t externalAttributes) const {
    return (hostMode(externalAttributes) & kFileTypeMask) == kSymlinkType;
}

std::uint32_t CZipHost_Win::hostMode(std::uint32_t externalAttributes) const {
    // DOS flags are turned into a mode: read for all, write unless the entry is read-only, and a
    // directory also gets the type and search bits. The flag 0x10 alone gives 0x41FF (040777).
    std::uint32_t mode = kReadableByAll;
    if ((externalAttributes & kDosReadOnly) == 0) {
        mode |= kWritableByAll;
    }
    if ((externalAttributes & kDosDirectory) != 0) {
        mode |= kDirectoryType | kExecutableByAll;
    }
    return mode;
}

const ZipHost& zipHostFor(std::uint32_t versionMadeBy) {
    static const ZipHost otherHost;
    static const CZipHost_Unix unixHost;
    static const CZipHost_Win dosHost;
    switch ((versionMadeBy >> 8) & 0xFF) {
        case kZipHostMsDos:
            return dosHost;
        case kZipHostUnix:
            return unixHost;
        default:
            return otherHost;
    }
}

std::uint32_t extractedPermissions(std::uint32_t versionMadeBy, std::uint32_t externalAttributes,
                                   bool isDirectory) {
    std::uint32_t stored = 0;
    if (((versionMadeBy >> 8) & 0xFF) == kZipHostUnix) {
        // Set-id and sticky bits are not taken from downloaded data.
        stored = zipHostFor(versionMadeBy).hostMode(externalAttributes) & kPermissionBits;
    }
    // A Unix archive that stores no bits, or an archive from any other host, gets the defaults. A
    // stored folder mode of 0555 becomes 0755.
    if (stored == 0) {
        return isDirectory ? kDefaultFolderPermissions : kDefaultFilePermissions;
    }
    return isDirectory ? (stored | kOwnerAll) : stored;
}

}  // namespace Launcher
