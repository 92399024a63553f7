#pragma once

namespace _Util {

// The utilities sit below the log facility, yet a few of their failures must reach the log.
// The log facility installs its writer here when its first sink is registered; until then
// (and when no log exists, as in small tools) the text goes nowhere.
using DiagnosticWriter = void (*)(const char* text);

// Any thread may write; the writer is installed once during start-up.
void setDiagnosticWriter(DiagnosticWriter writer);
void writeDiagnostic(const char* text);

}  // namespace _Util
