# Cross-compiles the 64-bit Windows test build with mingw-w64 (x86_64).
set(MINGW_W64_PROCESSOR x86_64)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake")

# Test executables (and gtest discovery) run under Wine through the wrapper that picks the
# 64-bit loader and a shared prefix.
get_filename_component(CMAKE_CROSSCOMPILING_EMULATOR
                       "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run" ABSOLUTE)
