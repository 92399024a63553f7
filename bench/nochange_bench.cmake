# The no-change benchmark, added to a launcher build by nochange_bench.sh (which passes this
# file as CMAKE_PROJECT_INCLUDE, so it is read after each project() call: hence the guard).
if(NOT TARGET nochange_bench)
    add_executable(nochange_bench "${CMAKE_CURRENT_LIST_DIR}/nochange_bench.cpp")
    target_link_libraries(nochange_bench PRIVATE launcher_lib launcher_test_support)
endif()
