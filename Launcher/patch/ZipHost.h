#pragma once

#include <cstdint>

namespace Launcher {

// How the external attributes of a zip entry read on the system that made the archive. The
// high byte of an entry's "version made by" names that system; the same attribute bits mean
// a Unix mode on one and DOS flags on another.
class ZipHost {
public:
    virtual ~ZipHost() = default;

    // The attributes as a Unix-style mode (file type in the bits of 0xF000, permissions below).
    virtual std::uint32_t hostMode(std::uint32_t externalAttributes) const;
    virtual bool isDirectoryEntry(std::uint32_t externalAttributes) const;
    virtual bool isSymlinkEntry(std::uint32_t externalAttributes) const;
};

// Archives made on Unix: the mode sits in the high 16 bits, as for unknown systems.
class CZipHost_Unix : public ZipHost {};

// Archives made on MS-DOS or Windows: only the DOS read-only and directory flags are kept.
class CZipHost_Win : public ZipHost {
public:
    std::uint32_t hostMode(std::uint32_t externalAttributes) const override;
};

inline constexpr std::uint8_t kZipHostMsDos = 0;
inline constexpr std::uint8_t kZipHostUnix = 3;

// The process-wide reader for an entry's "version made by" field (host system in its high
// byte): DOS for 0, Unix for 3, the base reading for every other system.
const ZipHost& zipHostFor(std::uint32_t versionMadeBy);

// The permission bits (octal 0777 and below) an extracted entry gets where files carry them:
// those stored by an archive made on Unix (a folder stays open to its owner, so the rest of
// the archive can be written into it), otherwise 0644 for files and 0755 for folders.
std::uint32_t extractedPermissions(std::uint32_t versionMadeBy, std::uint32_t externalAttributes,
                                   bool isDirectory);

}  // namespace Launcher
