#pragma once

#include <cstdint>
#include <string>

// The few registry values the launcher keeps per user (the device ticket, the installer's
// new-install marker), reached through one small owner of an open key. Windows uses the ANSI
// registry functions; Linux a file-backed store with the same operations and error codes.
// Every failure is logged with its Win32 error code; nothing here is fatal.

namespace _Util {

// Owner of one handle that must be released while `owned` is set. The base release only
// drops ownership; a derived owner closes the handle in its `Release` and calls it from its
// own destructor (a base destructor cannot reach the derived release).
template <typename H, H Empty>
class _TSmartVar {
public:
    _TSmartVar() = default;
    virtual ~_TSmartVar() = default;
    _TSmartVar(const _TSmartVar&) = delete;
    _TSmartVar& operator=(const _TSmartVar&) = delete;

    virtual void Release() { owned = false; }

    H handle = Empty;
    bool owned = false;
};

}  // namespace _Util

namespace Launcher {

// Win32 error codes returned by the registry operations.
inline constexpr std::int32_t kRegSuccess = 0;            // ERROR_SUCCESS
inline constexpr std::int32_t kRegNotFound = 2;           // ERROR_FILE_NOT_FOUND
inline constexpr std::int32_t kRegAccessDenied = 5;       // ERROR_ACCESS_DENIED
inline constexpr std::int32_t kRegInvalidHandle = 6;      // ERROR_INVALID_HANDLE
inline constexpr std::int32_t kRegInvalidParameter = 87;  // ERROR_INVALID_PARAMETER
inline constexpr std::int32_t kRegMoreData = 234;         // ERROR_MORE_DATA

// Value types.
inline constexpr std::uint32_t kRegSz = 1;     // REG_SZ
inline constexpr std::uint32_t kRegDword = 4;  // REG_DWORD

// The maker's key under the current user's hive.
inline constexpr char kMakerKey[] = "Software\\KAVO";

enum class RegRoot { CurrentUser, LocalMachine, ClassesRoot };

// "HKCU", "HKLM" or "HKCR", ignoring letter case; false for any other text or null.
bool regRootFromName(const char* name, RegRoot& root);

// Owner of one open registry key; the key is closed when the editor is released or ends.
// One thread uses an editor at a time.
class CRegEditor : public _Util::_TSmartVar<void*, nullptr> {
public:
    CRegEditor() = default;
    ~CRegEditor() override;

    // Closes the key when this editor owns it.
    void Release() override;

    // Opens `path` under the named root for reading (releasing any key held). An invalid
    // root name fails with 87 without a log line; a system failure logs
    // "fail to call ::RegOpenKeyExA regKey : <path> 0x<code>".
    std::int32_t OpenKey(const char* root, const char* path);
    // Creates (with its parents) or opens `path` for writing; on failure logs
    // "fail to call ::RegCreateKeyExA regKey : <path> 0x<code>".
    std::int32_t CreateKey(RegRoot root, const char* path);

    // Type and size in bytes of the value `name` of the open key; on failure logs
    // "fail to call ::RegQueryValueExA name : <name> 0x<code>".
    std::int32_t QueryValue(const char* name, std::uint32_t& type, std::uint32_t& size);
    // Reads a REG_SZ value of at most `size` bytes into `value`: exactly the bytes stored (a
    // stored terminating NUL included). Another type logs "type mismatch REG_SZ != 0x<type>"
    // and leaves `value` as it was. 87 without an open key or with a size of 0.
    std::int32_t GetValue(const char* name, std::string& value, std::uint32_t size);
    // Stores `size` bytes as the value `name` of the type; on failure logs
    // "fail to call ::RegSetValueExA name : <name> 0x<code>".
    std::int32_t SetValue(const char* name, std::uint32_t type, const void* data,
                          std::uint32_t size);

    // Writes the device ticket: the REG_SZ value "ticket" of the maker's key under `root`
    // (created when missing), `length` bytes without a terminating NUL. Releases the key.
    static std::int32_t RegKeyWrite(RegRoot root, const char* data, std::uint32_t length);

private:
    // The system's side, one implementation per platform; each returns a Win32 error code.
    // Opens (or with `create` creates) the key; `key` is set only on success.
    static std::int32_t systemOpen(RegRoot root, const char* path, bool create, void*& key);
    static void systemClose(void* key);
    // Type and size of the value; with `data`, also its bytes when they fit in `size` (234
    // when they do not), `size` then being the count stored in `data`.
    static std::int32_t systemQuery(void* key, const char* name, std::uint32_t& type, char* data,
                                    std::uint32_t& size);
    static std::int32_t systemSet(void* key, const char* name, std::uint32_t type, const void* data,
                                  std::uint32_t size);
};

// The REG_SZ value `name` of root\path as its stored bytes; "" when the root name is
// invalid, the key or value is missing, the value has another type or cannot be read (each
// failure logged: "ERROR_SUCCESS != regeditor.OpenKey(root, path)" or
// "ERROR_SUCCESS != regeditor.GetValue(name, value)" after the system call's line).
std::string readRegString(const char* root, const char* path, const char* name);

}  // namespace Launcher
