# The loopback HTTP server (tests/support/TestHttpServer.h): the test suite's server, which the
# dev server and the fuzz targets serve with too. A library of its own, so that a build without
# tests still has the dev server the demo runs.
set(_support "${PROJECT_SOURCE_DIR}/tests/support")
add_library(launcher_loopback_server STATIC
    "${_support}/TestHttpServer.cpp" "${_support}/RumBatch.cpp" "${_support}/SocketReset.cpp"
    "${_support}/SocketReset_${LAUNCHER_PLATFORM}.cpp")
# Included as "support/...", beside the deployment's generated settings (the telemetry
# batches' framing).
target_include_directories(launcher_loopback_server PUBLIC "${PROJECT_SOURCE_DIR}/tests"
                                                           "${LAUNCHER_GENERATED_DIR}")
target_link_libraries(launcher_loopback_server PUBLIC dep::httplib dep::threads launcher_warnings)
if(WIN32)
    target_link_libraries(launcher_loopback_server PUBLIC ws2_32)
endif()
unset(_support)
