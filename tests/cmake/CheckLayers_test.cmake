# What the include rules (cmake/CheckLayers.cmake) accept and refuse, one case a rule, each on
# a scratch tree of empty layer folders with one source file:
#   cmake -DSOURCE_DIR=<source tree> -DSCRATCH=<empty folder> -P CheckLayers_test.cmake
# Each case runs the check in a child `cmake -P` and checks its exit and the message that
# names the file, the line and the rule.

cmake_minimum_required(VERSION 3.25)

set(_layers "util crypto log fs telemetry net patch config update core ui")

# name | file written below the scratch tree | its include line | "pass", or a text the
# refusal must contain
set(_cases
    "own layer|Launcher/fs/A.cpp|#include \"fs/FileSystem.h\"|pass"
    "lower layer|Launcher/net/A.cpp|#include \"util/Text.h\"|pass"
    "upward include|Launcher/util/A.cpp|#include \"core/RunApp.h\"|Launcher/util/A.cpp:2: util/ includes core/, which lies above it"
    "crypto below log|Launcher/crypto/A.cpp|#include \"log/Log.h\"|crypto/ includes log/"
    "crypto on util's helpers|Launcher/crypto/A.cpp|#include \"util/AsciiText.h\"|pass"
    "patch library's codec|expapply/src/A.cpp|#include \"util/Utf8Codec.h\"|pass"
    "patch library reaching into the launcher|expapply/src/A.cpp|#include \"fs/FileSystem.h\"|expapply/src/A.cpp:2: expapply/ may include from the launcher's and the tests' folders only"
    "patch library on the tests' support|expapply/loader/A.cpp|#include \"support/ScratchFolder.h\"|expapply/ may include"
    "patch library's own tests|expapply/tests/A_test.cpp|#include \"support/ScratchFolder.h\"|pass"
    "publisher on the signature library|tools/publish/A.cpp|#include \"crypto/Minisign.h\"|pass"
    "publisher on what it does not link|tools/publish/A.cpp|#include \"update/UpdateInfo.h\"|tools/publish/ may include"
    "dev server on the loopback server|tools/devserver/A.cpp|#include \"support/TestHttpServer.h\"|pass"
    "dev server on the launcher|tools/devserver/A.cpp|#include \"net/Download.h\"|tools/devserver/ may include"
    "curl in net|Launcher/net/A.cpp|#include <curl/curl.h>|pass"
    "curl outside net|Launcher/update/A.cpp|#include <curl/curl.h>|Launcher/update/A.cpp:2: curl may be included only in"
    "minizip in patch|Launcher/patch/A.cpp|#include <unzip.h>|pass"
    "minizip outside patch|Launcher/update/A.cpp|#include <unzip.h>|minizip may be included only in"
    "minizip by folder|Launcher/core/A.cpp|#include <minizip/zip.h>|minizip may be included only in"
    "SDL in ui|Launcher/ui/A_unix.h|#include <SDL.h>|pass"
    "SDL outside ui|Launcher/core/A.cpp|#include <SDL_ttf.h>|SDL may be included only in"
    "OpenSSL in crypto|Launcher/crypto/A.cpp|#include <openssl/evp.h>|pass"
    "OpenSSL in the digest code|Launcher/update/Checksum.cpp|#include <openssl/evp.h>|pass"
    "OpenSSL beside the digest code|Launcher/update/ChecksumCache.cpp|#include <openssl/evp.h>|OpenSSL may be included only in"
    "OpenSSL in telemetry|Launcher/telemetry/A.cpp|#include <openssl/rand.h>|OpenSSL may be included only in"
    "OpenSSL in the patch library's digest|expapply/src/Sha256.cpp|#include <openssl/sha.h>|pass"
    "OpenSSL elsewhere in the patch library|expapply/src/A.cpp|#include <openssl/evp.h>|OpenSSL may be included only in"
    "standard headers|Launcher/core/A.cpp|#include <string>|pass")

set(_failures 0)
foreach(_case IN LISTS _cases)
    string(REPLACE "|" ";" _parts "${_case}")
    list(GET _parts 0 _name)
    list(GET _parts 1 _file)
    list(GET _parts 2 _include)
    list(GET _parts 3 _expected)
    file(REMOVE_RECURSE "${SCRATCH}")
    string(REPLACE " " ";" _layer_list "${_layers}")
    foreach(_layer IN LISTS _layer_list)
        file(MAKE_DIRECTORY "${SCRATCH}/Launcher/${_layer}")
    endforeach()
    file(WRITE "${SCRATCH}/${_file}" "// ${_name}\n${_include}\n")
    execute_process(COMMAND "${CMAKE_COMMAND}" "-DROOT_DIR=${SCRATCH}" "-DLAYERS=${_layers}"
                            -P "${SOURCE_DIR}/cmake/CheckLayers.cmake"
                    RESULT_VARIABLE _exit OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
    if(_expected STREQUAL "pass")
        if(NOT _exit EQUAL 0)
            message(SEND_ERROR "${_name}: refused, expected to pass:\n${_out}")
            math(EXPR _failures "${_failures} + 1")
        endif()
    else()
        string(FIND "${_out}" "${_expected}" _at)
        if(_exit EQUAL 0 OR _at LESS 0)
            message(SEND_ERROR "${_name}: expected a refusal naming \"${_expected}\", got exit ${_exit}:\n${_out}")
            math(EXPR _failures "${_failures} + 1")
        endif()
    endif()
endforeach()
file(REMOVE_RECURSE "${SCRATCH}")
if(_failures GREATER 0)
    message(FATAL_ERROR "${_failures} case(s) of the include rules failed")
endif()
