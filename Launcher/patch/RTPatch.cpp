#include "patch/RTPatch.h"

#include <ExaPatchApply.h>
#include <PatchError.h>
#include <PatchLibrary.h>

#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "fs/FileSystem.h"
#include "fs/SystemFolders.h"
#include "log/Log.h"
#include "telemetry/EventRecord.h"
#include "telemetry/LogReporter.h"
#include "util/RunHost.h"
#include "util/SmartPtr.h"
#include "util/Text.h"

namespace Launcher {

namespace {

// The one text every failure point reports as the failing call.
constexpr char kApplyCall[] = "ExaPatchApplyDoEntireFile";

// Read size for the patch file on the channel.
constexpr std::uint32_t kPatchBuffering = 0x4000;
constexpr std::uint32_t kApplyFlags = 0x200;

// Callback identifiers the library asks about besides progress; both are answered "not
// handled here", which lets the library go on with its own choice.
constexpr std::uint32_t kCallbackAskA = 16;
constexpr std::uint32_t kCallbackAskB = 17;

// Closes a stream of the library it came from.
struct CloseStream {
    const expapply::PatchLibrary* library;
    void operator()(ExaPatchStream* stream) const { library->closeStream(stream); }
};
using _RTPStream = _Util::TSmartPtr<ExaPatchStream, CloseStream>;

// An open channel of the library; closed when the owner ends or is reset. A channel is a
// number (0 for none), not a pointer, so it has an owner of its own.
class _RTPChannel {
public:
    explicit _RTPChannel(const expapply::PatchLibrary& library)
        : library(library), channel(library.open()) {}
    ~_RTPChannel() { reset(); }
    _RTPChannel(const _RTPChannel&) = delete;
    _RTPChannel& operator=(const _RTPChannel&) = delete;

    ExaPatchChannel get() const { return channel; }
    explicit operator bool() const { return channel != ExaPatchChannel{}; }
    void reset() {
        if (channel != ExaPatchChannel{}) {
            library.close(std::exchange(channel, ExaPatchChannel{}));
        }
    }

private:
    const expapply::PatchLibrary& library;
    ExaPatchChannel channel;
};

// Puts the process back into the folder it was in: on Windows the current folder cannot be
// removed or renamed, so leaving the process in the target folder would lock it for the rest
// of the run.
class CurrentDirectoryRestorer {
public:
    CurrentDirectoryRestorer() { previous = std::filesystem::current_path(error); }
    ~CurrentDirectoryRestorer() {
        if (!error) {
            std::filesystem::current_path(previous, error);
        }
    }
    CurrentDirectoryRestorer(const CurrentDirectoryRestorer&) = delete;
    CurrentDirectoryRestorer& operator=(const CurrentDirectoryRestorer&) = delete;

private:
    std::filesystem::path previous;
    std::error_code error;
};

// The bound library, or null when it cannot be loaded.
const expapply::PatchLibrary* boundLibrary() {
    try {
        return &expapply::loadPatchLibrary();
    } catch (const expapply::PatchError&) {
        return nullptr;
    }
}

void reportPatchError(const std::wstring& patchFile, std::uint32_t code) {
    enQueue(Events::rtPatchError(patchFile.c_str(), fileSizeOrZero(patchFile),
                                 exaPatchCodeName(code).c_str()));
    Log("RTPatch.Error (%s) %d : %s", kApplyCall, static_cast<int>(code),
        WideToUtf8(patchFile).c_str());
}

// Called by the library on the thread that runs the application.
std::int32_t EXAPATCH_CALL onPatchProgress(std::uint32_t id, void* data, void*) {
    return answerPatchCallback(id, data);
}

}  // namespace

std::int32_t answerPatchCallback(std::uint32_t id, const void* data) {
    if (isCancelRequested()) {
        return EXAPATCH_CALLBACK_STOP;
    }
    if (id == EXAPATCH_CALLBACK_PROGRESS) {
        std::uint32_t completed = 0;
        std::memcpy(&completed, static_cast<const unsigned char*>(data) + 4, sizeof completed);
        const std::uint32_t percent = (completed * 100u) >> 15;
        if (RunHost* host = RunHost::current()) {
            host->postProgress(static_cast<float>(percent) / 100.0f);
        }
        return 0;
    }
    if (id == kCallbackAskA || id == kCallbackAskB) {
        return 2;
    }
    return 0;
}

bool canLoadPatchLibrary() {
    return boundLibrary() != nullptr;
}

RESULT_CODE applyRTP(const std::wstring& patchFile, const std::wstring& targetDirectory) {
    const expapply::PatchLibrary* library = boundLibrary();
    if (library == nullptr) {
        return CANT_USE_PATCHLIB;
    }
    Log("applyRTP %s size : %d", WideToUtf8(patchFile).c_str(),
        static_cast<int>(static_cast<std::uint32_t>(fileSizeOrZero(patchFile))));
    const CurrentDirectoryRestorer restorer;
    setCurrentDirectory(targetDirectory);

    _RTPStream stream(nullptr, CloseStream{library});
    const wchar_t* paths[] = {patchFile.c_str()};
    const std::uint32_t opened =
        library->openFileArrayAsStreamW(_Util::receive(stream), paths, 1, 1, 0);
    if (opened != EXAPATCH_SUCCESS) {
        reportPatchError(patchFile, opened);
        return FAIL_TO_OPEN_RTP_STREAM;
    }

    _RTPChannel channel(*library);
    if (!channel) {
        reportPatchError(patchFile, EXAPATCH_SUCCESS);
        return FAIL_TO_OPEN_RTP_CHANNEL;
    }
    library->setBuffering(channel.get(), kPatchBuffering, 0, 0);
    const std::uint32_t code = library->doEntireFile(channel.get(), stream.get(), L".", 0, 0, 0, 0,
                                                     kApplyFlags, &onPatchProgress, nullptr);
    channel.reset();

    switch (code) {
        case EXAPATCH_SUCCESS:
            return SUCCESS;
        case EXAPATCH_DISK_FULL:
        case EXAPATCH_INSUFFICIENT_DISK_SPACE:
            Log("[EXAPATCH_DISK_FULL] freespace : %llu : %s",
                static_cast<unsigned long long>(SystemFolders::freeBytes(targetDirectory)),
                WideToUtf8(targetDirectory).c_str());
            return NOT_ENOUGH_DISK_FREE_SPACE;
        case EXAPATCH_USER_CANCEL:
            return USERCANCELED;
        default:
            reportPatchError(patchFile, code);
            return FAIL_TO_APPLY_RTP;
    }
}

}  // namespace Launcher
