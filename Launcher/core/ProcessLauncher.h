#pragma once

#include <string>
#include <vector>

#include "util/ResultCode.h"

// Starting other programs (the app loader, a relaunched launcher) and looking for a running
// app loader. Windows goes through the shell; Linux spawns the program itself, detached in a
// session of its own, with none of the launcher's open files.
namespace Launcher {

// Starts `file` (in `directory` when given: the directory without its trailing separators,
// one separator, then the file) with `parameters`, in `directory` as working directory, and
// does not wait for it. The verb "runas" asks for elevation (Linux: through pkexec).
// Logs "runProcess : <file>  <parameters>". A missing file raises "runProcess.notexist" and
// gives NOT_EXISTS_RUN_FILE; a declined elevation gives USERCANCELED; any other failure logs
// "ShellExecute Error <code>", raises "FAIL_TO_RUN_PROCESS" and gives FAIL_TO_RUN_PROCESS.
RESULT_CODE runProcess(const wchar_t* directory, const std::wstring& file,
                       const std::wstring& parameters, const wchar_t* verb);

// Whether a process runs whose executable is "ZOzar.exe" (letter case ignored) in `folder`
// (a folder text with its trailing separator, compared ignoring letter case).
bool isAppLoaderRunning(const std::wstring& folder);

// A parameter text split into arguments by the rules Windows programs apply to their command
// line: blanks and tabs separate arguments outside double quotes; quotes group and are
// removed (name="a b" gives name=a b); inside quotes a doubled quote is one quote; a
// backslash escapes a quote, and 2n backslashes before a quote become n.
std::vector<std::wstring> splitParameters(const std::wstring& parameters);

}  // namespace Launcher
