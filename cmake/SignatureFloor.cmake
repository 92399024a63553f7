# The oldest signing time (seconds since the epoch, UTC) this build accepts on a signed
# document, whatever the launcher folder remembers: a fresh install, a reinstall or a lost
# record of accepted times is then no weaker than the build itself.
#
# By default it is the time the sources were committed (SOURCE_DATE_EPOCH when set, as
# reproducible builds give it, else the commit of the source tree), less the publisher's
# default validity of 30 days: every document still valid when the sources were committed
# stays acceptable, every older one is refused. `-DLAUNCHER_SIGNATURE_FLOOR=<seconds>` sets it
# outright (0: no floor). It is stamped when CMake configures, so the same sources give the same
# floor; a tree configured long ago keeps its older, lower floor until it is configured again.
set(LAUNCHER_SIGNATURE_FLOOR "" CACHE STRING
    "Oldest accepted signing time, seconds since the epoch (empty: source commit time - 30 days)")
set(_floor_margin 2592000)

if(NOT LAUNCHER_SIGNATURE_FLOOR STREQUAL "")
    set(_floor "${LAUNCHER_SIGNATURE_FLOOR}")
    set(_floor_origin "LAUNCHER_SIGNATURE_FLOOR")
else()
    set(_stamp "")
    if(DEFINED ENV{SOURCE_DATE_EPOCH})
        set(_stamp "$ENV{SOURCE_DATE_EPOCH}")
        set(_floor_origin "SOURCE_DATE_EPOCH")
    else()
        find_package(Git QUIET)
        if(GIT_FOUND)
            execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
                            WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
                            OUTPUT_VARIABLE _stamp OUTPUT_STRIP_TRAILING_WHITESPACE
                            RESULT_VARIABLE _git_result ERROR_QUIET)
            if(NOT _git_result EQUAL 0)
                set(_stamp "")
            endif()
            set(_floor_origin "the source commit")
        endif()
    endif()
    if(NOT _stamp MATCHES "^[0-9]+$")
        string(TIMESTAMP _stamp "%s" UTC)
        set(_floor_origin "the configure time")
        message(WARNING "No SOURCE_DATE_EPOCH and no git commit: the signature floor is taken "
                        "from the configure time, so this build is not reproducible")
    endif()
    if(_stamp GREATER _floor_margin)
        math(EXPR _floor "${_stamp} - ${_floor_margin}")
    else()
        set(_floor 0)
    endif()
endif()
if(NOT _floor MATCHES "^[0-9]+$" OR _floor GREATER 4102444800)
    message(FATAL_ERROR "LAUNCHER_SIGNATURE_FLOOR must be seconds since the epoch before 2100, "
                        "not ${_floor}")
endif()
set(LAUNCHER_SIGNATURE_FLOOR_VALUE "${_floor}")
message(STATUS "Signature floor: ${_floor} (from ${_floor_origin})")
configure_file("${CMAKE_SOURCE_DIR}/cmake/SignatureFloor.h.in"
               "${LAUNCHER_GENERATED_DIR}/deploy/SignatureFloor.h" @ONLY)
