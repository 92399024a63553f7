/*
 * Implements the portable half of the registry editor: opening or creating a key, querying,
 * reading and writing values, and logging each failure, while the platform files supply the system
 * calls. An editor holds at most one key, and the value operations act only while it is owned.
 * readRegString and RegKeyWrite run the usual sequences on a short-lived editor.
 */
#include "util/RegEditor.h"

#include <cstdarg>
#include <vector>

#include "util/Diagnostic.h"
#include "util/Text.h"

namespace Launcher {

namespace {

// The utilities sit below the log facility; their lines reach it through the diagnostic
// writer.
void logLine(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
void logLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = FormatStringV(format, args);
    va_end(args);
    _Util::writeDiagnostic(text.c_str());
}

// Codes are logged as the system gives them: "0x%0x" of the unsigned value.
unsigned hexCode(std::int32_t code) {
    // The cast keeps the bits, so a negative code prints as its two's-complement value.
    return static_cast<unsigned>(code);
}

}  // namespace

bool regRootFromName(const char* name, RegRoot& root) {
    if (name == nullptr) {
        return false;
    }
    if (CompareNoCase(name, "HKCU") == 0) {
        root = RegRoot::CurrentUser;
    } else if (CompareNoCase(name, "HKLM") == 0) {
        root = RegRoot::LocalMachine;
    } else if (CompareNoCase(name, "HKCR") == 0) {
        root = RegRoot::ClassesRoot;
    } else {
        return false;
    }
    return true;
}

CRegEditor::~CRegEditor() {
    Release();
}

void CRegEditor::Release() {
    // The base Release then clears owned, so a second call does nothing; an example is the
    // destructor's call after an explicit Release.
    if (owned) {
        systemClose(handle);
        handle = nullptr;
    }
    _TSmartVar::Release();
}

std::int32_t CRegEditor::OpenKey(const char* root, const char* path) {
    RegRoot mapped{};
    // The name is checked before Release, so an invalid root leaves the key already held open.
    if (!regRootFromName(root, mapped)) {
        return kRegInvalidParameter;
    }
    Release();
    void* key = nullptr;
    const std::int32_t status = systemOpen(mapped, path, false, key);
    if (status != kRegSuccess) {
        logLine("fail to call ::RegOpenKeyExA regKey : %s 0x%0x", path, hexCode(status));
        return status;
    }
    // handle and owned are set only on success, so a failed open leaves the editor holding
    // nothing.
    handle = key;
    owned = true;
    return kRegSuccess;
}

std::int32_t CRegEditor::CreateKey(RegRoot root, const char* path) {
    Release();
    void* key = nullptr;
    const std::int32_t status = systemOpen(root, path, true, key);
    if (status != kRegSuccess) {
        logLine("fail to call ::RegCreateKeyExA regKey : %s 0x%0x", path, hexCode(status));
        return status;
    }
    handle = key;
    owned = true;
    return kRegSuccess;
}

std::int32_t CRegEditor::QueryValue(const char* name, std::uint32_t& type, std::uint32_t& size) {
    // Without an owned key the system is not called, and 6 is logged like a system failure.
    const std::int32_t status =
        owned ? systemQuery(handle, name, type, nullptr, size) : kRegInvalidHandle;
    if (status != kRegSuccess) {
        logLine("fail to call ::RegQueryValueExA name : %s 0x%0x", name, hexCode(status));
    }
    return status;
}

std::int32_t CRegEditor::GetValue(const char* name, std::string& value, std::uint32_t size) {
    if (!owned) {
        return kRegInvalidParameter;
    }
    if (size == 0) {
        logLine("dwLen == 0");
        return kRegInvalidParameter;
    }
    // The capacity offered is one byte above the queried size, so a value that grew by one byte
    // since QueryValue still fits. read then holds the count actually stored: for example, size 3
    // for a stored abc gives capacity 4 and read 3.
    std::vector<char> buffer(static_cast<std::size_t>(size) + 1, '\0');
    std::uint32_t type = 0;
    std::uint32_t read = size + 1;
    const std::int32_t status = systemQuery(handle, name, type, buffer.data(), read);
    if (status != kRegSuccess) {
        logLine("fail to call ::RegQueryValueExA name : %s 0x%0x", name, hexCode(status));
        return status;
    }
    // A type mismatch still returns the success status.
    if (type != kRegSz) {
        logLine("type mismatch REG_SZ != 0x%0x", type);
    } else {
        value.assign(buffer.data(), read);
        // The terminator is not part of the text. Writers store it as the registry asks
        // (installers do), and some registries add it on their own.
        if (!value.empty() && value.back() == '\0') {
            value.pop_back();
        }
    }
    return status;
}

std::int32_t CRegEditor::SetValue(const char* name, std::uint32_t type, const void* data,
                                  std::uint32_t size) {
    const std::int32_t status =
        owned ? systemSet(handle, name, type, data, size) : kRegInvalidHandle;
    if (status != kRegSuccess) {
        logLine("fail to call ::RegSetValueExA name : %s 0x%0x", name, hexCode(status));
    }
    return status;
}

std::int32_t CRegEditor::RegKeyWrite(RegRoot root, const char* data, std::uint32_t length) {
    CRegEditor editor;
    const std::int32_t created = editor.CreateKey(root, kMakerKey);
    if (created != kRegSuccess) {
        return created;
    }
    const std::int32_t status = editor.SetValue("ticket", kRegSz, data, length);
    // The key is closed before returning, and the destructor's later Release finds nothing owned.
    editor.Release();
    return status;
}

std::string readRegString(const char* root, const char* path, const char* name) {
    CRegEditor editor;
    if (editor.OpenKey(root, path) != kRegSuccess) {
        logLine("ERROR_SUCCESS != regeditor.OpenKey(root, path)");
        return {};
    }
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    std::string value;
    // GetValue runs only after a successful query finds a REG_SZ value, and it uses that size.
    // Another type skips it without the mismatch line, and a size of 0 ends in 87 with "dwLen ==
    // 0" logged.
    if (editor.QueryValue(name, type, size) == kRegSuccess && type == kRegSz &&
        editor.GetValue(name, value, size) == kRegSuccess) {
        return value;
    }
    logLine("ERROR_SUCCESS != regeditor.GetValue(name, value)");
    return {};
}

}  // namespace Launcher
