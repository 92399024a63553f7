cmake_minimum_required(VERSION 3.25)

# Checks the include rules of the source tree. Run as a script:
#   cmake -DROOT_DIR=<source tree> "-DLAYERS=util crypto log ..." -P CheckLayers.cmake
# 1. The layer order of Launcher/: a folder may include its own headers and those of the
#    folders before it in LAYERS, never those of a folder after it. Folders that are not
#    layers (resources/, the generated deploy/) are neither checked nor checked against.
# 2. What the patch library and the tools may take from the launcher's and the tests' folders
#    (a quoted include whose first folder is a launcher layer or support/): only what the
#    target links or what is header-only (_OUTSIDE_RULES below).
# 3. Which folders may include a third-party library's headers (_THIRD_PARTY_RULES below):
#    the library stays behind the one folder that wraps it. Tests, benchmarks and fuzz targets
#    are not checked.
# Every include against a rule is printed as "<file>:<line>: ..."; any of them fails the check.

if(NOT ROOT_DIR OR NOT LAYERS)
    message(FATAL_ERROR "CheckLayers: ROOT_DIR and LAYERS are required")
endif()
string(REPLACE " " ";" LAYERS "${LAYERS}")
string(REPLACE ";" " " _order "${LAYERS}")

# folder | what it may include from the launcher's and the tests' folders (a path or a folder
# ending in "/"; "-" for nothing)
set(_OUTSIDE_RULES
    "expapply|util/Utf8Codec.h util/SaturatingMath.h"
    "tools/publish|crypto/ util/JsonInput.h util/Utf8Codec.h util/AsciiText.h"
    "tools/devserver|support/")

# library # how its headers are included (a regular expression on the text between <>) #
# where it may be included (folders ending in "/", or files without their extension). The TLS
# code of net/ takes the session curl hands over, which is OpenSSL's on Linux.
set(_THIRD_PARTY_RULES
    "curl # ^curl/ # Launcher/net/ tools/"
    "minizip # ^(minizip/|unzip\\.h$|zip\\.h$|ioapi\\.h$) # Launcher/patch/ tools/publish/"
    "SDL # ^SDL # Launcher/ui/"
    "OpenSSL # ^openssl/ # Launcher/crypto/ Launcher/update/Checksum expapply/src/Sha256 Launcher/net/TrustedRoots_unix tools/publish/")

set(_violations 0)

# Every include of `file` that `pattern` matches, as "line|text" in _found.
function(_includes_of file pattern)
    file(STRINGS "${file}" _lines)
    set(_result "")
    set(_number 0)
    foreach(_line IN LISTS _lines)
        math(EXPR _number "${_number} + 1")
        if(_line MATCHES "${pattern}")
            string(STRIP "${_line}" _shown)
            list(APPEND _result "${_number}|${CMAKE_MATCH_1}|${_shown}")
        endif()
    endforeach()
    set(_found "${_result}" PARENT_SCOPE)
endfunction()

macro(_violation file line text)
    file(RELATIVE_PATH _shown_file "${ROOT_DIR}" "${file}")
    message("${_shown_file}:${line}: ${text}")
    math(EXPR _violations "${_violations} + 1")
endmacro()

# The sources below `folder`, without its tests (tests may include what they check).
function(_sources_below folder out)
    file(GLOB_RECURSE _files LIST_DIRECTORIES false "${folder}/*.h" "${folder}/*.cpp" "${folder}/*.c")
    set(_kept "")
    foreach(_file IN LISTS _files)
        file(RELATIVE_PATH _relative "${folder}" "${_file}")
        if(NOT _relative MATCHES "(^|/)tests/")
            list(APPEND _kept "${_file}")
        endif()
    endforeach()
    list(SORT _kept)
    set(${out} "${_kept}" PARENT_SCOPE)
endfunction()

set(_quoted "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+/[^\"]*)\"")
set(_angled "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>")

# 1. The layer order.
list(LENGTH LAYERS _layer_count)
math(EXPR _last "${_layer_count} - 1")
foreach(_rank RANGE ${_last})
    list(GET LAYERS ${_rank} _folder)
    if(NOT IS_DIRECTORY "${ROOT_DIR}/Launcher/${_folder}")
        message(SEND_ERROR "CheckLayers: Launcher/${_folder} is named in the layer order but missing")
        math(EXPR _violations "${_violations} + 1")
        continue()
    endif()
    file(GLOB _files LIST_DIRECTORIES false "${ROOT_DIR}/Launcher/${_folder}/*.h"
         "${ROOT_DIR}/Launcher/${_folder}/*.cpp")
    list(SORT _files)
    foreach(_file ${_files})
        _includes_of("${_file}" "${_quoted}")
        foreach(_include IN LISTS _found)
            string(REPLACE "|" ";" _parts "${_include}")
            list(GET _parts 0 _line)
            list(GET _parts 1 _path)
            list(GET _parts 2 _shown)
            string(REGEX REPLACE "/.*$" "" _target "${_path}")
            list(FIND LAYERS "${_target}" _target_rank)
            if(_target_rank GREATER _rank)
                _violation("${_file}" ${_line} "${_folder}/ includes ${_target}/, which lies above it in the layer order (${_order}): ${_shown}")
            endif()
        endforeach()
    endforeach()
endforeach()

# 2. The patch library and the tools.
foreach(_rule IN LISTS _OUTSIDE_RULES)
    string(REPLACE "|" ";" _parts "${_rule}")
    list(GET _parts 0 _folder)
    list(GET _parts 1 _allowed)
    string(REPLACE " " ";" _allowed "${_allowed}")
    _sources_below("${ROOT_DIR}/${_folder}" _files)
    foreach(_file ${_files})
        _includes_of("${_file}" "${_quoted}")
        foreach(_include IN LISTS _found)
            string(REPLACE "|" ";" _inc "${_include}")
            list(GET _inc 0 _line)
            list(GET _inc 1 _path)
            list(GET _inc 2 _shown)
            string(REGEX REPLACE "/.*$" "" _target "${_path}")
            list(FIND LAYERS "${_target}" _target_rank)
            if(_target_rank LESS 0 AND NOT _target STREQUAL "support")
                continue()
            endif()
            set(_permitted FALSE)
            foreach(_allow IN LISTS _allowed)
                string(LENGTH "${_allow}" _allow_length)
                string(SUBSTRING "${_path}" 0 ${_allow_length} _head)
                if((_allow MATCHES "/$" AND _head STREQUAL _allow) OR _path STREQUAL _allow)
                    set(_permitted TRUE)
                endif()
            endforeach()
            if(NOT _permitted)
                string(REPLACE ";" " " _allowed_text "${_allowed}")
                _violation("${_file}" ${_line} "${_folder}/ may include from the launcher's and the tests' folders only ${_allowed_text} (what it links or what is header-only): ${_shown}")
            endif()
        endforeach()
    endforeach()
endforeach()

# 3. Third-party headers.
set(_checked "")
foreach(_top Launcher expapply tools)
    _sources_below("${ROOT_DIR}/${_top}" _files)
    list(APPEND _checked ${_files})
endforeach()
foreach(_file ${_checked})
    file(RELATIVE_PATH _relative "${ROOT_DIR}" "${_file}")
    string(REGEX REPLACE "\\.[^./]*$" "" _stem "${_relative}")
    _includes_of("${_file}" "${_angled}")
    foreach(_include IN LISTS _found)
        string(REPLACE "|" ";" _inc "${_include}")
        list(GET _inc 0 _line)
        list(GET _inc 1 _header)
        list(GET _inc 2 _shown)
        foreach(_rule IN LISTS _THIRD_PARTY_RULES)
            string(REPLACE " # " ";" _parts "${_rule}")
            list(GET _parts 0 _library)
            list(GET _parts 1 _pattern)
            list(GET _parts 2 _places)
            if(NOT _header MATCHES "${_pattern}")
                continue()
            endif()
            string(REPLACE " " ";" _places "${_places}")
            set(_permitted FALSE)
            foreach(_place IN LISTS _places)
                string(LENGTH "${_place}" _place_length)
                string(SUBSTRING "${_relative}" 0 ${_place_length} _head)
                if((_place MATCHES "/$" AND _head STREQUAL _place) OR _stem STREQUAL _place)
                    set(_permitted TRUE)
                endif()
            endforeach()
            if(NOT _permitted)
                string(REPLACE ";" " " _places_text "${_places}")
                _violation("${_file}" ${_line} "${_library} may be included only in ${_places_text}: ${_shown}")
            endif()
        endforeach()
    endforeach()
endforeach()

if(_violations GREATER 0)
    message(FATAL_ERROR "${_violations} include(s) against the include rules")
endif()
message(STATUS "Include rules kept; layer order: ${_order}")
