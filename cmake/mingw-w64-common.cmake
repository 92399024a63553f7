# What both mingw-w64 toolchain files share; each sets MINGW_W64_PROCESSOR (i686 or x86_64)
# and includes this file.
# The posix thread model is required: GCC 12's win32 model has no std::thread/std::mutex.
# Third-party libraries come from the prefix that scripts/win-deps builds.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${MINGW_W64_PROCESSOR})

set(_mingw_triplet ${MINGW_W64_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw_triplet}-windres)

if(DEFINED ENV{LAUNCHER_WIN_DEPS} AND NOT "$ENV{LAUNCHER_WIN_DEPS}" STREQUAL "")
    set(_win_deps_root "$ENV{LAUNCHER_WIN_DEPS}")
else()
    set(_win_deps_root "/var/cache/launcher-win-deps")
endif()
set(LAUNCHER_WIN_DEPS_PREFIX "${_win_deps_root}/${MINGW_W64_PROCESSOR}" CACHE PATH
    "Prefix with the cross-built Windows dependencies (scripts/win-deps ${MINGW_W64_PROCESSOR})")

# Libraries, headers and packages only from the dependency prefix; programs from the host.
set(CMAKE_FIND_ROOT_PATH "${LAUNCHER_WIN_DEPS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The program runs from a bare folder: libgcc, libstdc++ and winpthread are linked in, so
# executables and DLLs import nothing but system DLLs.
set(_mingw_static_link "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_mingw_static_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_mingw_static_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_mingw_static_link}")
