# Every third-party library is reached through one `dep::` target, so the code and the
# tests do not care whether it came from the Linux system or from the cross-built prefix.
if(WIN32)
    include(DependenciesWin)
    return()
endif()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# Every library the program uses is linked in from its static archive; only the C library stays
# shared. On a start with nothing to update, mapping and relocating shared libraries took the
# dynamic loader about 5 ms (libcrypto alone about 4) before `main`, a tenth of the start.

# `target`: an imported target of pkg-config module `module` and what it needs (its --static
# list), each library taken from its archive; the maths library stays with the C library.
function(launcher_static_module target module)
    string(MAKE_C_IDENTIFIER "${module}" _pc)
    pkg_check_modules(_static_${_pc} REQUIRED ${module})
    set(_archives "")
    foreach(_name IN LISTS _static_${_pc}_STATIC_LIBRARIES)
        if(_name STREQUAL "m")
            list(APPEND _archives m)
            continue()
        endif()
        find_library(LAUNCHER_ARCHIVE_${_name} NAMES lib${_name}.a
                     HINTS ${_static_${_pc}_STATIC_LIBRARY_DIRS} REQUIRED)
        list(APPEND _archives "${LAUNCHER_ARCHIVE_${_name}}")
    endforeach()
    add_library(${target} INTERFACE IMPORTED GLOBAL)
    target_include_directories(${target} SYSTEM INTERFACE
                               ${_static_${_pc}_STATIC_INCLUDE_DIRS})
    target_link_libraries(${target} INTERFACE ${_archives})
endfunction()

launcher_static_module(dep::zstd libzstd)
launcher_static_module(_launcher_freetype freetype2)
launcher_static_module(dep::fontconfig fontconfig)
set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL REQUIRED)
set(ZLIB_USE_STATIC_LIBS TRUE)
find_package(ZLIB REQUIRED)
find_package(RapidJSON REQUIRED)

# The C++ runtime too, but not under the sanitizers: their runtimes take over parts of it.
option(LAUNCHER_STATIC_CXX_RUNTIME "Link libstdc++ and libgcc into the program" ON)
# Links libstdc++ and libgcc into `target` when the option is on.
function(launcher_link_cxx_runtime target)
    if(LAUNCHER_STATIC_CXX_RUNTIME)
        target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    endif()
endfunction()

# libcurl, SDL2 and SDL2_ttf are static libraries built by scripts/native-deps from Debian's
# sources with only what the launcher uses: Debian's shared ones would make the dynamic loader
# map about ninety libraries before every start.
set(LAUNCHER_NATIVE_PREFIX "/var/cache/launcher-native-deps/prefix" CACHE PATH
    "prefix holding the static libcurl, SDL2 and SDL2_ttf of the Linux build")
set(_n "${LAUNCHER_NATIVE_PREFIX}")
foreach(_file include/curl/curl.h lib/libcurl.a include/SDL2/SDL.h include/SDL2/SDL_ttf.h
              lib/libSDL2.a lib/libSDL2_ttf.a)
    if(NOT EXISTS "${_n}/${_file}")
        message(FATAL_ERROR "No ${_file} in ${_n}.\n"
                            "Build the Linux libraries with:  scripts/native-deps")
    endif()
endforeach()

add_library(dep::curl INTERFACE IMPORTED)
target_include_directories(dep::curl SYSTEM INTERFACE "${_n}/include")
target_compile_definitions(dep::curl INTERFACE CURL_STATICLIB)
target_link_libraries(dep::curl INTERFACE "${_n}/lib/libcurl.a" OpenSSL::SSL OpenSSL::Crypto
    ZLIB::ZLIB Threads::Threads)
add_library(dep::crypto INTERFACE IMPORTED)
target_link_libraries(dep::crypto INTERFACE OpenSSL::Crypto)
add_library(dep::zlib INTERFACE IMPORTED)
target_link_libraries(dep::zlib INTERFACE ZLIB::ZLIB)

# Debian's libminizip (1.1) compares the zip64 markers of an archive's directory with
# (unsigned long)-1, never the 32-bit marker on 64-bit Linux, so it cannot read entries of
# 4 GiB and more. minizip is compiled here from zlib's own sources instead, the same the
# Windows builds use, unpacked by scripts/minizip-source.
set(LAUNCHER_ZLIB_SOURCE "/var/cache/launcher-native-deps/zlib" CACHE PATH
    "zlib source tree whose contrib/minizip the build compiles")
set(_minizip "${LAUNCHER_ZLIB_SOURCE}/contrib/minizip")
if(NOT EXISTS "${_minizip}/unzip.c")
    message(FATAL_ERROR "No minizip sources in ${_minizip}.\n"
                        "Unpack them with:  scripts/minizip-source")
endif()
add_library(launcher_minizip STATIC "${_minizip}/ioapi.c" "${_minizip}/unzip.c" "${_minizip}/zip.c")
# Its headers are third-party code: their warnings are not ours.
target_include_directories(launcher_minizip SYSTEM PUBLIC "${_minizip}")
target_link_libraries(launcher_minizip PUBLIC ZLIB::ZLIB)
set_target_properties(launcher_minizip PROPERTIES POSITION_INDEPENDENT_CODE ON)
add_library(dep::minizip INTERFACE IMPORTED)
target_link_libraries(dep::minizip INTERFACE launcher_minizip dep::zlib)
add_library(dep::rapidjson INTERFACE IMPORTED)
# RapidJSON's own package file only sets variables; wrap them in a target.
target_include_directories(dep::rapidjson INTERFACE ${RAPIDJSON_INCLUDE_DIRS})
add_library(dep::sdl2 INTERFACE IMPORTED)
target_include_directories(dep::sdl2 SYSTEM INTERFACE "${_n}/include/SDL2")
target_compile_definitions(dep::sdl2 INTERFACE _REENTRANT)
target_link_libraries(dep::sdl2 INTERFACE "${_n}/lib/libSDL2_ttf.a" "${_n}/lib/libSDL2.a"
    _launcher_freetype Threads::Threads ${CMAKE_DL_LIBS} m)
add_library(dep::threads INTERFACE IMPORTED)
target_link_libraries(dep::threads INTERFACE Threads::Threads ${CMAKE_DL_LIBS})

# The loopback server (the tests', the dev server's, the fuzz targets') stands on cpp-httplib;
# only the test suite needs GoogleTest. The program links neither.
add_library(dep::httplib INTERFACE IMPORTED)
# Debian ships cpp-httplib split into a declaring header and a compiled library built with
# TLS and compression on; those settings change the library's types, so take its flags too.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(dep::httplib INTERFACE PkgConfig::HTTPLIB Threads::Threads)
if(LAUNCHER_BUILD_TESTS)
    find_package(GTest REQUIRED)
    add_library(dep::gtest INTERFACE IMPORTED)
    target_link_libraries(dep::gtest INTERFACE GTest::gtest GTest::gmock)
    add_library(dep::gtest_main INTERFACE IMPORTED)
    target_link_libraries(dep::gtest_main INTERFACE GTest::gtest_main)
endif()
