#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>

#include <rapidjson/document.h>

#include "util/UpdateTarget.h"

namespace Launcher {

// One tracked event on its way to the telemetry endpoint: a JSON object with "LogClass",
// "LogName" and the typed fields in "~" (member names "<type letter>@<field name>": "s" for
// text, "l" for integers, "j" for embedded JSON text). A record belongs to the thread that
// builds it; `enQueue` (LogReporter.h) completes it with the envelope and queues its text.
//
// Every operation returns the record so calls chain. Texts are copied into the record, so
// the caller's buffers may go away at once.
class EventRecord {
public:
    EventRecord();
    EventRecord(EventRecord&&) noexcept;
    EventRecord& operator=(EventRecord&&) noexcept;
    EventRecord(const EventRecord&) = delete;
    EventRecord& operator=(const EventRecord&) = delete;
    ~EventRecord();

    // Discards everything and starts a record of the class ("track" or "error") and name.
    EventRecord& setEvent(const char* logClass, const char* logName);

    // s@field: the UTF-8 text, or JSON null when the text is null.
    EventRecord& setText(const char* field, const char* text);
    EventRecord& setText(const char* field, const std::string& text);
    // s@field: the wide text converted to UTF-8, or JSON null when the text is null.
    EventRecord& setTextW(const char* field, const wchar_t* text);
    EventRecord& setTextW(const char* field, const std::wstring& text);
    // `setText` for each (field, text-or-null) pair, in order.
    EventRecord& setTexts(std::initializer_list<std::pair<const char*, const char*>> fields);

    // l@field.
    EventRecord& setInt(const char* field, std::int64_t value);
    EventRecord& setUInt(const char* field, std::uint64_t value);

    // l@code, from a signed or unsigned value of at most 32 bits (widened with its sign, or
    // as unsigned). A template so that every 32-bit type of either platform (int, DWORD,
    // HRESULT, ...) picks its signedness without an ambiguous overload.
    template <std::integral Code>
    requires(sizeof(Code) <= 4) EventRecord& setCode(Code code) {
        if constexpr (std::is_signed_v<Code>) {
            return setInt("code", static_cast<std::int64_t>(code));
        } else {
            return setUInt("code", static_cast<std::uint64_t>(code));
        }
    }

    // By the value's type: an integer becomes l@field; a boolean becomes l@field 1 or 0; an
    // object becomes j@field holding its compact JSON text; an array becomes j@field holding
    // an array of the compact JSON texts of its elements. Strings, floating-point numbers and
    // null add nothing.
    EventRecord& setJson(const char* field, const rapidjson::Value& value);

    rapidjson::Document& document() { return document_; }
    const rapidjson::Document& document() const { return document_; }

private:
    // The member "<letter>@<field>" of "~", created (as null) along with "~" when missing.
    rapidjson::Value& fieldSlot(char typeLetter, const char* field);

    rapidjson::Document document_;
};

// The catalogue of every event the launcher raises, each built with its fields in the order
// the endpoint's reports expect. Raisers hand the result to `enQueue`.
namespace Events {

inline constexpr char kTrack[] = "track";
inline constexpr char kError[] = "error";

inline constexpr char kLauncherStart[] = "launcher.start";
inline constexpr char kLauncherExit[] = "launcher.exit";
inline constexpr char kDevice[] = "DEVICE";
inline constexpr char kFileError[] = "FileError";
inline constexpr char kMismatchFileSize[] = "MISMATCH_FILE_SIZE";
inline constexpr char kLoadRemoteParseError[] = "loadRemote.parseError";
inline constexpr char kLoadRemoteVersionNameMismatch[] = "loadRemote.version_name_mismatch";
inline constexpr char kRTPatchError[] = "RTPatch.Error";
inline constexpr char kUnzipOpenFail[] = "unzip.openfail";
inline constexpr char kUnzipError[] = "unzipError";
inline constexpr char kFailToRenameDst[] = "FAIL_TO_RENAME_DST";
inline constexpr char kFailToRunProcess[] = "FAIL_TO_RUN_PROCESS";
inline constexpr char kRunProcessNotExist[] = "runProcess.notexist";
inline constexpr char kInvalidUUID[] = "InvalidUUID";
inline constexpr char kGameRepair[] = "game.repair";

// track "launcher.start": the launcher folder, configured architectures (empty when none),
// the auto-detect flag and the installed version texts. Once per run, at start-up.
EventRecord launcherStart(const std::wstring& runFilePath, const std::string& configArch,
                          const std::string& appLoaderArch, bool isAutoDetectAppLoaderArch,
                          const std::string& versionAppLoader, const std::string& versionAppGame);

// track "launcher.exit": the final result's name and the installed version texts. Once per
// run; the only event enqueued with flush.
EventRecord launcherExit(const char* result, const std::string& versionAppLoader,
                         const std::string& versionAppGame);

// track "DEVICE" with its scalar fields; the device report then adds, in this order, the JSON
// fields "Board", "Bios", "VideoController" and (Windows) "OS" with `setJson`.
EventRecord deviceEvent(const std::string& osFullName, const std::string& osVersion,
                        const std::string& cpuVendor, const std::string& cpuName,
                        std::uint64_t totalPhysMem, std::uint64_t totalPhysMemMiB,
                        std::int64_t osBit);

// track "game.repair": a start found files of the game changed since their install; the
// repair's result name, the counts of suspect files, of those found damaged or missing and of
// those fetched as entries, the bytes fetched, and whether the full archive was installed.
EventRecord gameRepair(const char* result, std::uint64_t suspect, std::uint64_t broken,
                       std::uint64_t repaired, std::uint64_t bytesFetched, bool fullArchive);

// error "FileError": the failed operation, its (signed) error code and error text (null when
// absent).
EventRecord fileError(const char* where, std::int32_t code, const char* desc);

// error "MISMATCH_FILE_SIZE": the address tried, the expected size, the size the download
// would reach and the length the server announced.
EventRecord mismatchFileSize(const std::string& url, std::uint64_t expectSize, std::uint64_t total,
                             std::int64_t contentLength);

// The most of a received text an event copies: a refused document may be megabytes, which
// would go into the log and the telemetry batch whole.
inline constexpr std::size_t kMaxReceivedTextCopy = 4096;

// error "loadRemote.parseError": the target, the parse result's name, the received text (its
// first `kMaxReceivedTextCopy` bytes and its length when longer) and the requested URL.
EventRecord loadRemoteParseError(UPDATE target, const char* ret, const std::string& content,
                                 const std::string& fullURL);

// error "loadRemote.version_name_mismatch": the target, the target name the manifest gives,
// and the requested URL.
EventRecord loadRemoteVersionNameMismatch(UPDATE target, const std::string& remoteName,
                                          const std::string& fullURL);

// error "RTPatch.Error": the patch file (null when absent), its size and the name of the
// patch library's code.
EventRecord rtPatchError(const wchar_t* patchFile, std::uint64_t patchFileSize, const char* result);

// error "unzip.openfail": the archive that cannot be opened and its size.
EventRecord unzipOpenFail(const std::wstring& archive, std::uint64_t archiveSize);

// error "unzipError": the zip library's code name (null when that code is 0: the field is
// left out), the entry name or archive path in UTF-8 (null when unknown: left out), the
// result's name and the failing zip library call.
EventRecord unzipError(const char* rz, const char* fn, const char* result, const char* api);

// error "FAIL_TO_RENAME_DST": a rename into place failed.
EventRecord failToRenameDst(const std::wstring& src, const std::wstring& dst);

// error "FAIL_TO_RUN_PROCESS": the executable and the system error code after the failed
// start.
EventRecord failToRunProcess(const std::wstring& file, std::uint32_t code);

// error "runProcess.notexist": the executable to start is missing.
EventRecord runProcessNotExist(const std::wstring& file);

// error "InvalidUUID": the stored ticket text and the text it decrypts to.
EventRecord invalidUUID(const std::string& base64, const std::string& uuid);

}  // namespace Events

}  // namespace Launcher
