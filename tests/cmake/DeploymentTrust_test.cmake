# What configuring accepts and refuses about a deployment's signing keys, tried on scratch
# copies of the development deployment:
#   cmake -DSOURCE_DIR=<source tree> -DSCRATCH=<empty folder> -P DeploymentTrust_test.cmake
# Each case runs the same rules a configure runs (cmake/DeploymentTrust.cmake) in a child
# `cmake -P` of this file (probe mode), and checks its exit and what it printed.

cmake_minimum_required(VERSION 3.25)

if(DEFINED PROBE_DEPLOY)
    list(APPEND CMAKE_MODULE_PATH "${SOURCE_DIR}/cmake")
    include(DeploymentTrust)
    include("${PROBE_DEPLOY}/deployment.cmake")
    if(NOT DEFINED DEPLOY_UNSIGNED)
        set(DEPLOY_UNSIGNED OFF)
    endif()
    launcher_trusted_keys("${PROBE_DEPLOY}" "${PROBE_SOURCE}" "${PROBE_RELEASE}"
                          "${DEPLOY_UNSIGNED}" _keys)
    list(LENGTH _keys _count)
    message("trusted keys: ${_count}")
    return()
endif()

set(_dev_key_1 8C3DC909018FA91C)
set(_dev_key_2 8A3C2CC048964BB4)
file(STRINGS "${SOURCE_DIR}/deploy/default/trusted_keys.pub" _dev_lines REGEX "^RW")
list(GET _dev_lines 1 _dev_line_2)
# A key that is not a development key (its secret half exists nowhere).
file(STRINGS "${SOURCE_DIR}/deploy/build-check/trusted_keys.pub" _own_line REGEX "^RW")

# A scratch source tree whose deploy/default is the development deployment, so the cases can
# change that folder too.
file(REMOVE_RECURSE "${SCRATCH}")
file(COPY "${SOURCE_DIR}/deploy/default" DESTINATION "${SCRATCH}/src/deploy")
set(_development "${SCRATCH}/src/deploy/default")

# Changes applied to a case's deployment folder.
function(_prepare folder change)
    if(change STREQUAL "own-key")
        file(WRITE "${folder}/trusted_keys.pub" "# ours\n${_own_line}\n")
    elseif(change STREQUAL "next-dev-key-only")
        file(WRITE "${folder}/trusted_keys.pub" "${_dev_line_2}\n")
    elseif(change STREQUAL "no-keys-file")
        file(REMOVE "${folder}/trusted_keys.pub")
    elseif(change STREQUAL "misnamed-keys-file")
        file(RENAME "${folder}/trusted_keys.pub" "${folder}/trusted_key.pub")
    elseif(change STREQUAL "comments-only")
        file(WRITE "${folder}/trusted_keys.pub" "# keys go here\n\n")
    elseif(change STREQUAL "unsigned")
        file(APPEND "${folder}/deployment.cmake" "set(DEPLOY_UNSIGNED ON)\n")
    elseif(change STREQUAL "real-host")
        file(READ "${folder}/url_config.json" _json)
        string(REPLACE "http://localhost:8640/gc" "https://cdn.example.invalid/gc" _json
                       "${_json}")
        file(WRITE "${folder}/url_config.json" "${_json}")
    elseif(NOT change STREQUAL "")
        message(FATAL_ERROR "unknown change ${change}")
    endif()
endfunction()

# name | folder ("dev": deploy/default itself, "copy": a copy of it) | changes (comma separated)
# | release | expected: "keys N" or a regular expression of the refusal
set(_cases
    "development folder|dev||OFF|keys 2"
    "development folder for players|dev||ON|LAUNCHER_RELEASE refuses the development deployment"
    "development folder pointing at a real host|dev|real-host|OFF|names https://cdn.example.invalid/gc/static, which is not a loopback"
    "copy keeping the development keys|copy||OFF|trusted_keys.pub lists the development key ${_dev_key_1}"
    "copy keeping the second development key|copy|next-dev-key-only|ON|lists the development key ${_dev_key_2}"
    "copy with its own key|copy|own-key,real-host|ON|keys 1"
    "copy without a keys file|copy|no-keys-file|OFF|has no trusted_keys.pub: its launcher would check no signature.*DEPLOY_UNSIGNED ON"
    "copy with a misnamed keys file|copy|misnamed-keys-file|ON|has no trusted_keys.pub.*trusted_key.pub"
    "copy whose keys file has no key line|copy|comments-only|OFF|trusted_keys.pub holds no key line"
    "unsigned on purpose|copy|no-keys-file,unsigned|ON|keys 0"
    "unsigned setting beside keys|copy|own-key,unsigned|OFF|sets DEPLOY_UNSIGNED but .* lists keys")

set(_failures "")
set(_index 0)
foreach(_case IN LISTS _cases)
    string(REPLACE "|" ";" _fields "${_case}")
    list(GET _fields 0 _name)
    list(GET _fields 1 _where)
    list(GET _fields 2 _changes)
    list(GET _fields 3 _release)
    list(GET _fields 4 _expected)
    math(EXPR _index "${_index} + 1")

    if(_where STREQUAL "dev")
        set(_folder "${_development}")
        file(REMOVE_RECURSE "${_folder}")
        file(COPY "${SOURCE_DIR}/deploy/default" DESTINATION "${SCRATCH}/src/deploy")
    else()
        set(_folder "${SCRATCH}/case${_index}")
        file(REMOVE_RECURSE "${_folder}")
        file(COPY "${SOURCE_DIR}/deploy/default/" DESTINATION "${_folder}")
    endif()
    string(REPLACE "," ";" _changes "${_changes}")
    foreach(_change IN LISTS _changes)
        _prepare("${_folder}" "${_change}")
    endforeach()

    execute_process(
        COMMAND "${CMAKE_COMMAND}" -DPROBE_DEPLOY=${_folder} -DPROBE_SOURCE=${SCRATCH}/src
                -DPROBE_RELEASE=${_release} -DSOURCE_DIR=${SOURCE_DIR} -P "${CMAKE_CURRENT_LIST_FILE}"
        RESULT_VARIABLE _status OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
    # CMake wraps long messages; compare the text as one line.
    string(REGEX REPLACE "[ \t\r\n]+" " " _flat "${_out}")
    if(_expected MATCHES "^keys ([0-9]+)$")
        if(NOT _status EQUAL 0 OR NOT _flat MATCHES "trusted keys: ${CMAKE_MATCH_1}")
            list(APPEND _failures "${_name}: expected ${_expected}, got (${_status}) ${_out}")
        endif()
    elseif(_status EQUAL 0 OR NOT _flat MATCHES "${_expected}")
        list(APPEND _failures "${_name}: expected refusal /${_expected}/, got (${_status}) ${_out}")
    endif()
endforeach()

if(_failures)
    string(REPLACE ";" "\n\n" _failures "${_failures}")
    message(FATAL_ERROR "${_failures}")
endif()
message("every deployment case configured as expected")
