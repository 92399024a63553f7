#pragma once

// C interface of the patch-apply library. The launcher loads the library by file name at run
// time and binds these six entry points by their undecorated names, so the names, the argument
// lists and the calling convention below are the contract; nothing else is exported.
//
// Calling convention: __stdcall on Windows (what matters on 32-bit builds; on 64-bit Windows
// the keyword is accepted and ignored), the platform's C convention elsewhere. The progress
// callback uses the same convention.

#include <stdint.h>
#include <wchar.h>

#ifdef _WIN32
#define EXAPATCH_CALL __stdcall
#else
#define EXAPATCH_CALL
#endif

#if defined(EXPAPPLY_BUILDING_LIBRARY) && defined(_WIN32)
#define EXAPATCH_EXPORT __declspec(dllexport)
#elif defined(EXPAPPLY_BUILDING_LIBRARY)
#define EXAPATCH_EXPORT __attribute__((visibility("default")))
#else
#define EXAPATCH_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Result codes the entry points return (0 is success; the numbering is shared with the
// launcher, which turns a code into its name and into its own result).
enum {
    EXAPATCH_SUCCESS = 0,
    EXAPATCH_OUT_OF_MEMORY = 2,
    EXAPATCH_READ_FAILED = 3,
    EXAPATCH_WRITE_FAILED = 4,
    EXAPATCH_DISK_FULL = 5,
    EXAPATCH_OPEN_FAILED = 7,
    EXAPATCH_INVALID_PARAMETER = 8,
    EXAPATCH_INTERNAL_ERROR = 9,
    EXAPATCH_SET_ATTRIB_FAILED = 10,
    EXAPATCH_INVALID_HANDLE = 12,
    EXAPATCH_BUSY = 13,
    EXAPATCH_UNEXPECTED_EOF = 16,
    EXAPATCH_USER_CANCEL = 17,
    EXAPATCH_CORRUPT_PATCH_FILE = 20,
    EXAPATCH_INVALID_PATCH_FILE = 21,
    EXAPATCH_FILE_NOT_FOUND = 25,
    EXAPATCH_CANT_BUILD_TEMPFILE = 27,
    EXAPATCH_DELETE_FAILED = 28,
    EXAPATCH_RENAME_FAILED = 29,
    EXAPATCH_INVALID_FILE_FOUND = 31,
    EXAPATCH_NOT_SUPPORTED = 33,
    EXAPATCH_INSUFFICIENT_DISK_SPACE = 36,
    EXAPATCH_UNABLE_TO_CREATE_DIRECTORY = 37,
    EXAPATCH_UNABLE_TO_REMOVE_DIRECTORY = 38,
    EXAPATCH_POST_PATCH_VERIFY_FAILED = 40,
    EXAPATCH_MULTITHREADING_ERROR = 41
};

// Opaque patch stream: one patch held in one or more files read back to back.
typedef struct _ExaPatchStream ExaPatchStream;

// Apply channel handle; 0 is never a valid channel.
typedef uint32_t ExaPatchChannel;

// Callback identifier of a progress report; `data` then points at an ExaPatchProgress.
#define EXAPATCH_CALLBACK_PROGRESS 3u
// Progress is counted in 1/32768 of the whole application.
#define EXAPATCH_PROGRESS_UNITS 32768u
// A callback answering this value asks the library to stop; the application then ends with
// EXAPATCH_USER_CANCEL and leaves the target folder as it was. Every other answer goes on.
// The report of the whole (EXAPATCH_PROGRESS_UNITS) comes once the new files are in place;
// answering it with a stop changes nothing.
#define EXAPATCH_CALLBACK_STOP 1

typedef struct ExaPatchProgress {
    uint32_t structSize;  // byte offset 0: sizeof(ExaPatchProgress), 8
    uint32_t completed;   // byte offset 4: 0 .. EXAPATCH_PROGRESS_UNITS
} ExaPatchProgress;

// Called on the thread that called ExaPatchApplyDoEntireFile, never on a worker thread.
typedef int32_t(EXAPATCH_CALL* ExaPatchCallback)(uint32_t id, void* data, void* context);

// Opens the patch held in `paths[0..pathCount)` (the parts of one patch, read one after the
// other; usually a single file) and stores the new stream in *stream. `options` and `reserved`
// keep the argument list of the interface and are not interpreted.
EXAPATCH_EXPORT uint32_t EXAPATCH_CALL
ExaPatchApplyOpenFileArrayAsStreamW(ExaPatchStream** stream, const wchar_t* const* paths,
                                    uint32_t pathCount, uint32_t options, uint32_t reserved);

// A new apply channel, or 0 when none can be made.
EXAPATCH_EXPORT ExaPatchChannel EXAPATCH_CALL ExaPatchApplyOpen(void);

// Size of the reads from the patch file on this channel (clamped to 64 KiB .. 16 MiB; the
// default is 1 MiB). The two reserved arguments are not interpreted.
EXAPATCH_EXPORT uint32_t EXAPATCH_CALL ExaPatchApplySetBuffering(ExaPatchChannel channel,
                                                                 uint32_t bufferSize,
                                                                 uint32_t reserved1,
                                                                 uint32_t reserved2);

// Applies the whole patch in `stream` to the folder `targetDirectory` (relative paths are taken
// from the current directory) and returns a result code. `callback` may be null; `context` is
// handed to it unchanged. reserved1..reserved4 and `flags` keep the argument list of the
// interface and are not interpreted.
EXAPATCH_EXPORT uint32_t EXAPATCH_CALL ExaPatchApplyDoEntireFile(
    ExaPatchChannel channel, ExaPatchStream* stream, const wchar_t* targetDirectory,
    uint32_t reserved1, uint32_t reserved2, uint32_t reserved3, uint32_t reserved4, uint32_t flags,
    ExaPatchCallback callback, void* context);

EXAPATCH_EXPORT uint32_t EXAPATCH_CALL ExaPatchApplyClose(ExaPatchChannel channel);

EXAPATCH_EXPORT uint32_t EXAPATCH_CALL ExaPatchApplyCloseStream(ExaPatchStream* stream);

#ifdef __cplusplus
}
#endif
