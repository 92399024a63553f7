# Every target of the project compiles with these warnings, as errors: the tree is kept clean
# of them, so a new one stops the build where it was written. Third-party headers come in
# through imported targets, whose include folders are system folders and do not warn.
# LAUNCHER_WARNINGS_AS_ERRORS=OFF is for trying a compiler newer than the presets' own, and
# for the fuzz build until its clang is quiet too (it warns of RapidJSON's member iterators
# compared under C++20).
option(LAUNCHER_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" ON)
add_library(launcher_warnings INTERFACE)
target_compile_options(launcher_warnings INTERFACE -Wall -Wextra)
if(LAUNCHER_WARNINGS_AS_ERRORS)
    target_compile_options(launcher_warnings INTERFACE -Werror)
endif()
