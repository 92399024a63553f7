/*
 * Merges the inherited environment with the requested changes in a map whose keys ignore letter
 * case. It then flattens the map into a block of name=value texts, each ending in a NUL, sorted by
 * name, with one more NUL at the end.
 */
#include "support/EnvironmentBlock_win.h"

#include <windows.h>

#include <cwchar>
#include <map>

#include "util/Text.h"

namespace LauncherTest {

namespace {

// Orders names with _wcsicmp, so "Path" and "PATH" are one key, and a change replaces the
// inherited entry whatever its case.
struct NoCaseLess {
    bool operator()(const std::wstring& left, const std::wstring& right) const {
        return _wcsicmp(left.c_str(), right.c_str()) < 0;
    }
};

}  // namespace

std::wstring environmentBlock(const ChildEnvironment& changes) {
    std::map<std::wstring, std::wstring, NoCaseLess> variables;
    wchar_t* inherited = GetEnvironmentStringsW();
    for (const wchar_t* entry = inherited; entry != nullptr && *entry != L'\0';
         entry += std::wcslen(entry) + 1) {
        const std::wstring text(entry);
        // Entries such as "=C:=C:\" name per-drive folders; keep them as they are.
        const std::size_t equals = text.find(L'=', 1);
        if (equals != std::wstring::npos) {
            variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    if (inherited != nullptr) {
        FreeEnvironmentStringsW(inherited);
    }
    for (const auto& [name, value] : changes) {
        if (value.empty()) {
            variables.erase(Utf8ToWide(name));
        } else {
            variables[Utf8ToWide(name)] = Utf8ToWide(value);
        }
    }
    std::wstring block;
    for (const auto& [name, value] : variables) {
        block += name + L"=" + value;
        block.push_back(L'\0');
    }
    // The extra NUL ends the block; with no variables the block is this one NUL.
    block.push_back(L'\0');
    return block;
}

}  // namespace LauncherTest
