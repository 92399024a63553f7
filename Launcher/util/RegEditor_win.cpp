// The registry through its ANSI functions; the handle of an editor is the HKEY itself.
#include <windows.h>

#include <vector>

#include "util/RegEditor.h"

namespace Launcher {

namespace {

HKEY rootKey(RegRoot root) {
    switch (root) {
        case RegRoot::CurrentUser:
            return HKEY_CURRENT_USER;
        case RegRoot::LocalMachine:
            return HKEY_LOCAL_MACHINE;
        case RegRoot::ClassesRoot:
            return HKEY_CLASSES_ROOT;
    }
    return HKEY_CURRENT_USER;
}

}  // namespace

std::int32_t CRegEditor::systemOpen(RegRoot root, const char* path, bool create, void*& key) {
    HKEY opened = nullptr;
    const LSTATUS status =
        create ? RegCreateKeyExA(rootKey(root), path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_WRITE, nullptr, &opened, nullptr)
               : RegOpenKeyExA(rootKey(root), path, 0, KEY_READ, &opened);
    if (status == ERROR_SUCCESS) {
        key = opened;
    }
    return static_cast<std::int32_t>(status);
}

void CRegEditor::systemClose(void* key) {
    RegCloseKey(static_cast<HKEY>(key));
}

std::int32_t CRegEditor::systemQuery(void* key, const char* name, std::uint32_t& type, char* data,
                                     std::uint32_t& size) {
    DWORD valueType = 0;
    DWORD length = data == nullptr ? 0 : size;
    const LSTATUS status = RegQueryValueExA(static_cast<HKEY>(key), name, nullptr, &valueType,
                                            reinterpret_cast<BYTE*>(data), &length);
    if (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
        type = valueType;
        size = length;
    }
    return static_cast<std::int32_t>(status);
}

std::int32_t CRegEditor::systemSet(void* key, const char* name, std::uint32_t type,
                                   const void* data, std::uint32_t size) {
    const BYTE* bytes = static_cast<const BYTE*>(data);
    if (type != REG_SZ || size == 0 || bytes[size - 1] == '\0') {
        return static_cast<std::int32_t>(
            RegSetValueExA(static_cast<HKEY>(key), name, 0, type, bytes, size));
    }
    // For a string whose last byte is not NUL, RegSetValueExA looks at the byte after it and,
    // when that one is NUL, stores it as well: a text handed over without its terminator
    // (the ticket) would come back one character longer, and the call reads past the
    // caller's bytes. A copy followed by a byte that is not NUL stores exactly `size` bytes.
    std::vector<BYTE> copy(bytes, bytes + size);
    copy.push_back(0xFF);
    return static_cast<std::int32_t>(
        RegSetValueExA(static_cast<HKEY>(key), name, 0, type, copy.data(), size));
}

}  // namespace Launcher
