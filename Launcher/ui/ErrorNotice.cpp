/*
 * Supplies the error-notice timeout, read from an optional environment override, and the notice's
 * text with the log path appended.
 */
#include "ui/ErrorNotice.h"

#include <cwchar>

#include "fs/FileLogSink.h"
#include "util/Text.h"

namespace Launcher {

namespace {

constexpr std::int64_t kNoticeMs = 30000;

}  // namespace

std::int64_t noticeMs() {
    const std::wstring text = GetEnvVar(L"LAUNCHER_TEST_NOTICE_MS");
    if (text.empty()) {
        return kNoticeMs;
    }
    wchar_t* end = nullptr;
    const long long value = std::wcstoll(text.c_str(), &end, 10);
    // "250" gives 250. "250ms" stops at 'm' and gives 30000, and so do "-5" and "40000".
    return *end == L'\0' && value >= 0 && value <= kNoticeMs ? value : kNoticeMs;
}

std::wstring noticeText(const std::wstring& caption, const std::wstring& text) {
    // E.g. "Error" and "No disk" give "Error\n\nNo disk", then "\n\nLog: <path>" when logFilePath
    // is not empty.
    std::wstring notice = caption + L"\n\n" + text;
    const std::wstring logFile = logFilePath();
    if (!logFile.empty()) {
        notice += L"\n\nLog: " + logFile;
    }
    return notice;
}

}  // namespace Launcher
