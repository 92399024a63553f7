cmake_minimum_required(VERSION 3.25)

# Checks the layer order of Launcher/: a folder may include its own headers and those of the
# folders before it in LAYERS, never those of a folder after it. Run as a script:
#   cmake -DSOURCE_DIR=<Launcher folder> "-DLAYERS=crypto util log ..." -P CheckLayers.cmake
# Every upward include is printed as "<file>:<line>: ..."; any of them fails the check.
# Folders that are not layers (resources/, the generated deploy/) are neither checked nor
# checked against.

if(NOT SOURCE_DIR OR NOT LAYERS)
    message(FATAL_ERROR "CheckLayers: SOURCE_DIR and LAYERS are required")
endif()
string(REPLACE " " ";" LAYERS "${LAYERS}")

string(REPLACE ";" " " _order "${LAYERS}")
set(_violations 0)
list(LENGTH LAYERS _layer_count)
math(EXPR _last "${_layer_count} - 1")
foreach(_rank RANGE ${_last})
    list(GET LAYERS ${_rank} _folder)
    if(NOT IS_DIRECTORY "${SOURCE_DIR}/${_folder}")
        message(SEND_ERROR "CheckLayers: ${SOURCE_DIR}/${_folder} is named in the layer order but missing")
        math(EXPR _violations "${_violations} + 1")
        continue()
    endif()
    file(GLOB _files LIST_DIRECTORIES false "${SOURCE_DIR}/${_folder}/*.h" "${SOURCE_DIR}/${_folder}/*.cpp")
    list(SORT _files)
    foreach(_file ${_files})
        file(READ "${_file}" _text)
        # Every quoted include with a folder, each with the line break before it (none on the
        # first line). Include paths hold no semicolons, so the matches form a proper list.
        string(REGEX MATCHALL "(^|\n)[ \t]*#[ \t]*include[ \t]*\"[^\"\n/]+/[^\"\n]*\"" _includes
               "${_text}")
        foreach(_include ${_includes})
            string(REGEX REPLACE "^.*\"([^\"/]+)/[^\"]*\"$" "\\1" _target "${_include}")
            list(FIND LAYERS "${_target}" _target_rank)
            if(_target_rank LESS_EQUAL _rank)
                continue()
            endif()
            # The line number: the line breaks before the match, plus the one it starts with.
            string(FIND "${_text}" "${_include}" _offset)
            string(SUBSTRING "${_text}" 0 ${_offset} _before)
            string(REGEX MATCHALL "\n" _breaks "${_before}")
            list(LENGTH _breaks _line)
            if(_include MATCHES "^\n")
                math(EXPR _line "${_line} + 2")
            else()
                math(EXPR _line "${_line} + 1")
            endif()
            string(STRIP "${_include}" _shown)
            file(RELATIVE_PATH _shown_file "${SOURCE_DIR}/.." "${_file}")
            message("${_shown_file}:${_line}: ${_folder}/ includes ${_target}/, which lies above "
                    "it in the layer order (${_order}): ${_shown}")
            math(EXPR _violations "${_violations} + 1")
        endforeach()
    endforeach()
endforeach()

if(_violations GREATER 0)
    message(FATAL_ERROR "${_violations} include(s) against the layer order")
endif()
message(STATUS "Layer order kept: ${_order}")
