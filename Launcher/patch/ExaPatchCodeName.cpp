/*
 * Turns a patch library result code into a printable name. A code below the table's size indexes
 * the name at that position, and any other code becomes its number in brackets. The text is built
 * fresh on each call.
 */
#include <array>
#include <string>

#include "patch/RTPatch.h"

namespace Launcher {

namespace {

// Each name's position is the code it names. Inserting or moving a name shifts the meaning of
// every code after it.
constexpr std::array<const char*, 46> kNames = {
    "EXAPATCH_SUCCESS",
    "EXAPATCH_UNSPECIFIED_ERROR",
    "EXAPATCH_OUT_OF_MEMORY",
    "EXAPATCH_READ_FAILED",
    "EXAPATCH_WRITE_FAILED",
    "EXAPATCH_DISK_FULL",
    "EXAPATCH_SEEK_FAILED",
    "EXAPATCH_OPEN_FAILED",
    "EXAPATCH_INVALID_PARAMETER",
    "EXAPATCH_INTERNAL_ERROR",
    "EXAPATCH_SET_ATTRIB_FAILED",
    "EXAPATCH_GET_ATTRIB_FAILED",
    "EXAPATCH_INVALID_HANDLE",
    "EXAPATCH_BUSY",
    "EXAPATCH_RESOURCES_UNAVAILABLE",
    "EXAPATCH_INVALID_PASSWORD",
    "EXAPATCH_UNEXPECTED_EOF",
    "EXAPATCH_USER_CANCEL",
    "EXAPATCH_CHARSET_ERROR",
    "EXAPATCH_INVALID_FILE_LIST",
    "EXAPATCH_CORRUPT_PATCH_FILE",
    "EXAPATCH_INVALID_PATCH_FILE",
    "EXAPATCH_ENTRY_NOT_FOUND",
    "EXAPATCH_ENCRYPTION_FAILURE",
    "EXAPATCH_NOT_HANDLED_BY_USER",
    "EXAPATCH_FILE_NOT_FOUND",
    "EXAPATCH_SPAWN_FAILED",
    "EXAPATCH_CANT_BUILD_TEMPFILE",
    "EXAPATCH_DELETE_FAILED",
    "EXAPATCH_RENAME_FAILED",
    "EXAPATCH_ALREADY_PATCHED",
    "EXAPATCH_INVALID_FILE_FOUND",
    "EXAPATCH_FILE_MANIPULATION_FAILED",
    "EXAPATCH_NOT_SUPPORTED",
    "EXAPATCH_DEVICE_MAPPING_FAILED",
    "EXAPATCH_MANDATORY_EH_NOT_HANDLED",
    "EXAPATCH_INSUFFICIENT_DISK_SPACE",
    "EXAPATCH_UNABLE_TO_CREATE_DIRECTORY",
    "EXAPATCH_UNABLE_TO_REMOVE_DIRECTORY",
    "EXAPATCH_NO_ENTRY_WRITTEN",
    "EXAPATCH_POST_PATCH_VERIFY_FAILED",
    "EXAPATCH_MULTITHREADING_ERROR",
    "EXAPATCH_ADS_ERROR",
    "EXAPATCH_EA_ERROR",
    "EXAPATCH_HOOK_ABORT",
    "EXAPATCH_REGSCRIPT_ERROR",
};

}  // namespace

// Returned by value: a shared buffer for the unnamed codes would race between threads.
std::string exaPatchCodeName(std::uint32_t code) {
    // Codes 0 to 45 have names. 46 and above, including values past INT_MAX, fall through to the
    // bracketed form.
    if (code < kNames.size()) {
        return kNames[code];
    }
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about "text" + string&&.
    std::string unknown = "[";
    // The cast to int makes a code above INT_MAX print as negative: 4294967295 gives "[-1]".
    unknown += std::to_string(static_cast<int>(code));
    unknown += ']';
    return unknown;
}

}  // namespace Launcher
