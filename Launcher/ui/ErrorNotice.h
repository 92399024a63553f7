#pragma once

#include <cstdint>
#include <string>

namespace Launcher {

// What every splash window shares when it paints an error into itself because no message
// box could be shown.

// How long the error stays when the player does nothing, in ms: long enough to read it,
// short enough that a launcher left alone still ends. LAUNCHER_TEST_NOTICE_MS (for tests
// only) shortens it; a value that is not a whole number within the default is ignored.
std::int64_t noticeMs();

// The text of the error as the window shows it: the caption, the message and, when a log
// file is written, "Log: <its path>", separated by blank lines.
std::wstring noticeText(const std::wstring& caption, const std::wstring& text);

}  // namespace Launcher
