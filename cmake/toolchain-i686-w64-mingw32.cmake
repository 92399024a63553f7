# Cross-compiles the shipped 32-bit Windows program with mingw-w64 (i686).
set(MINGW_W64_PROCESSOR i686)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake")

# This machine's kernel cannot run 32-bit code, so there is no emulator: i686 test
# executables are built and link-checked, and tests are discovered only when run.
