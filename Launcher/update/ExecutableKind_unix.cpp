/*
 * Tells the architecture of "ZOzar.exe" from the first bytes of the file. An ELF file's class byte
 * gives 1 or 2 directly. A file starting with "MZ" is followed to its PE header, whose machine
 * field gives the kind. Any other start, a short read or a missing file gives 0.
 */
#include "update/ExecutableKind.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fs/FileSystem.h"
#include "fs/PathText.h"

namespace Launcher {

namespace {

// The PE machine of an executable, 0 when it is none.
int peArchKind(std::FILE* file) {
    // In the PE format, the four bytes at 0x3C of the DOS header hold the file offset of the
    // "PE\0\0" signature, stored little-endian.
    unsigned char offsetBytes[4];
    if (std::fseek(file, 0x3C, SEEK_SET) != 0 || std::fread(offsetBytes, 1, 4, file) != 4) {
        return 0;
    }
    // The top byte is widened to 32 bits before the shift so that it cannot overflow an int. An
    // offset that comes out zero or negative is rejected below.
    const long offset =
        static_cast<long>(offsetBytes[0] | offsetBytes[1] << 8 | offsetBytes[2] << 16 |
                          static_cast<std::uint32_t>(offsetBytes[3]) << 24);
    unsigned char header[6];
    if (offset <= 0 || std::fseek(file, offset, SEEK_SET) != 0 ||
        std::fread(header, 1, sizeof header, file) != sizeof header ||
        std::memcmp(header, "PE\0\0", 4) != 0) {
        return 0;
    }
    // The machine field is the little-endian 16-bit value that directly follows the four signature
    // bytes.
    switch (header[4] | header[5] << 8) {
        case 0x014C:  // i386
            return 1;
        case 0x8664:  // x86-64
            return 2;
        default:
            return 0;
    }
}

}  // namespace

int appLoaderArchKind(const std::wstring& folder) {
    const std::wstring path = joinPath(folder, L"ZOzar.exe");
    if (!isExistingFile(path)) {
        return 0;
    }
    _Util::FilePtr file(path, "rb");
    // Five bytes are enough for both tests: the four-byte ELF magic plus its class byte, or the
    // two-byte "MZ" mark.
    unsigned char magic[5];
    if (!file || std::fread(magic, 1, sizeof magic, file.get()) != sizeof magic) {
        return 0;
    }
    if (std::memcmp(magic,
                    "\x7F"
                    "ELF",
                    4) == 0) {
        // The fifth ELF byte is the class: 1 maps to 1, 2 maps to 2, and any other value maps to
        // 0.
        return magic[4] == 1 ? 1 : magic[4] == 2 ? 2 : 0;  // ELFCLASS32, ELFCLASS64
    }
    if (magic[0] == 'M' && magic[1] == 'Z') {
        return peArchKind(file.get());
    }
    return 0;
}

}  // namespace Launcher
