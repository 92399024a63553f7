#pragma once

// The few facts that differ between the Windows and the Linux build of the portable code.
// Everything else that depends on the operating system sits behind a header of its own with
// `_win.cpp` / `_unix.cpp` implementations.

namespace Launcher::Platform {

#ifdef _WIN32
inline constexpr wchar_t kPathSeparator = L'\\';
// {{os}} in URL templates: selects which build of a component the servers hand out.
inline constexpr const char* kOsTemplateName = "win";
// "OS" field of every telemetry record.
inline constexpr const char* kTelemetryOsName = "WIN";
inline constexpr const wchar_t* kPatchLibraryName = L"expapply.dll";
#else
inline constexpr wchar_t kPathSeparator = L'/';
inline constexpr const char* kOsTemplateName = "linux";
inline constexpr const char* kTelemetryOsName = "LINUX";
inline constexpr const wchar_t* kPatchLibraryName = L"libexpapply.so";
#endif

}  // namespace Launcher::Platform
