# Windows builds take every third-party library from the static prefix that scripts/win-deps
# cross-builds from Debian's source packages (one prefix per architecture). The `dep::`
# targets are the same as on Linux, plus `dep::winsys` for the system DLLs the program uses.
#
# Include spellings that work on both targets:
#   <curl/curl.h>  <openssl/evp.h>  <zlib.h>  <zstd.h>  <minizip/unzip.h> (or <unzip.h>)
#   <rapidjson/document.h>  <httplib.h>  <gtest/gtest.h>  <gmock/gmock.h>

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(_win_deps_arch x86_64)
else()
    set(_win_deps_arch i686)
endif()
if(NOT LAUNCHER_WIN_DEPS_PREFIX)
    # Set by the toolchain files; a different toolchain gets the same default layout.
    if(DEFINED ENV{LAUNCHER_WIN_DEPS} AND NOT "$ENV{LAUNCHER_WIN_DEPS}" STREQUAL "")
        set(LAUNCHER_WIN_DEPS_PREFIX "$ENV{LAUNCHER_WIN_DEPS}/${_win_deps_arch}")
    else()
        set(LAUNCHER_WIN_DEPS_PREFIX "/var/cache/launcher-win-deps/${_win_deps_arch}")
    endif()
endif()
set(_p "${LAUNCHER_WIN_DEPS_PREFIX}")

# scripts/win-deps writes the stamp last, so a prefix with a stamp is complete. GoogleTest
# and cpp-httplib are needed by the tests only, and only the x86_64 prefix has them: the
# 32-bit build is the shipped program and is configured without tests.
set(_needed .recipe-sha256 include/curl/curl.h lib/libcurl.a lib/libcrypto.a lib/libz.a
            lib/libminizip.a lib/libzstd.a include/rapidjson/document.h)
foreach(_f ${_needed})
    if(NOT EXISTS "${_p}/${_f}")
        message(FATAL_ERROR
            "The Windows dependencies are missing or incomplete in ${_p} (no ${_f}).\n"
            "Build them with:  scripts/win-deps ${_win_deps_arch}\n"
            "(set LAUNCHER_WIN_DEPS to use a cache root other than /var/cache/launcher-win-deps)")
    endif()
endforeach()
if(LAUNCHER_BUILD_TESTS)
    foreach(_f include/httplib.h lib/libgtest.a lib/libgmock.a lib/libgtest_main.a)
        if(NOT EXISTS "${_p}/${_f}")
            message(FATAL_ERROR
                "No ${_f} in ${_p}: scripts/win-deps builds the test libraries for x86_64 "
                "only (the win64 preset). Configure this build with -DLAUNCHER_BUILD_TESTS=OFF, "
                "or, for x86_64, rebuild the prefix with:  scripts/win-deps x86_64")
        endif()
    endforeach()
endif()
message(STATUS "Windows dependencies: ${_p}")

find_package(Threads REQUIRED)

add_library(dep::threads INTERFACE IMPORTED)
target_link_libraries(dep::threads INTERFACE Threads::Threads)

# Everything the program and its libraries call in Windows itself (import libraries that
# mingw-w64 ships; uuid and wbemuuid are static GUID libraries).
add_library(dep::winsys INTERFACE IMPORTED)
target_link_libraries(dep::winsys INTERFACE
    ws2_32 crypt32 bcrypt secur32 advapi32 user32 wldap32 normaliz iphlpapi gdi32 comctl32
    shell32 ole32 oleaut32 rpcrt4 uuid wbemuuid uxtheme version msimg32)

add_library(dep::zlib INTERFACE IMPORTED)
target_include_directories(dep::zlib INTERFACE "${_p}/include")
target_link_libraries(dep::zlib INTERFACE "${_p}/lib/libz.a")

# Headers live in include/minizip like Debian's; both <minizip/unzip.h> and <unzip.h> work.
add_library(dep::minizip INTERFACE IMPORTED)
target_include_directories(dep::minizip INTERFACE "${_p}/include" "${_p}/include/minizip")
target_link_libraries(dep::minizip INTERFACE "${_p}/lib/libminizip.a" dep::zlib)

add_library(dep::crypto INTERFACE IMPORTED)
target_include_directories(dep::crypto INTERFACE "${_p}/include")
target_link_libraries(dep::crypto INTERFACE "${_p}/lib/libcrypto.a"
    ws2_32 crypt32 bcrypt advapi32 user32 gdi32)

# libcurl with Schannel (the OS TLS provider) and zlib, linked statically.
add_library(dep::curl INTERFACE IMPORTED)
target_include_directories(dep::curl INTERFACE "${_p}/include")
target_compile_definitions(dep::curl INTERFACE CURL_STATICLIB)
target_link_libraries(dep::curl INTERFACE "${_p}/lib/libcurl.a" dep::zlib
    bcrypt advapi32 crypt32 ws2_32)

add_library(dep::zstd INTERFACE IMPORTED)
target_include_directories(dep::zstd INTERFACE "${_p}/include")
target_link_libraries(dep::zstd INTERFACE "${_p}/lib/libzstd.a")

add_library(dep::rapidjson INTERFACE IMPORTED)
target_include_directories(dep::rapidjson INTERFACE "${_p}/include")

if(LAUNCHER_BUILD_TESTS)
    # Header-only use of cpp-httplib: the loopback test server needs no TLS.
    add_library(dep::httplib INTERFACE IMPORTED)
    target_include_directories(dep::httplib INTERFACE "${_p}/include")
    target_link_libraries(dep::httplib INTERFACE ws2_32 dep::threads)

    # GoogleTest's own package files carry its compile options (no pthreads on Windows).
    find_package(GTest CONFIG REQUIRED PATHS "${_p}" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    add_library(dep::gtest INTERFACE IMPORTED)
    target_link_libraries(dep::gtest INTERFACE GTest::gtest GTest::gmock)
    add_library(dep::gtest_main INTERFACE IMPORTED)
    target_link_libraries(dep::gtest_main INTERFACE GTest::gtest_main)
endif()

unset(_p)
unset(_f)
unset(_needed)
unset(_win_deps_arch)
