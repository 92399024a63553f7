/*
 * Turns a minizip result code into the name of its constant for log lines and telemetry; any code
 * outside the seven named ones is formatted into a static buffer instead.
 */
#include "patch/UnzipCodeName.h"

#include <unzip.h>

#include <cstdio>

namespace Launcher {

const char* unzCodeName(int code) {
    switch (code) {
        case UNZ_OK:
            return "UNZ_OK";
        case UNZ_ERRNO:
            return "UNZ_ERRNO";
        case UNZ_END_OF_LIST_OF_FILE:
            return "UNZ_END_OF_LIST_OF_FILE";
        case UNZ_PARAMERROR:
            return "UNZ_PARAMERROR";
        case UNZ_BADZIPFILE:
            return "UNZ_BADZIPFILE";
        case UNZ_INTERNALERROR:
            return "UNZ_INTERNALERROR";
        case UNZ_CRCERROR:
            return "UNZ_CRCERROR";
        default: {
            // The 24 bytes easily hold the brackets, a sign, ten digits and the terminator; for
            // example, -104 gives "[-104]".
            static char unknown[24];
            std::snprintf(unknown, sizeof unknown, "[%d]", code);
            return unknown;
        }
    }
}

}  // namespace Launcher
