# Compile options of the fuzz build that must reach every target, the launcher's library
# included; the top level includes this before any target exists.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "The fuzz targets need clang (libFuzzer); use the linux-fuzz preset")
endif()
# RapidJSON's parse stack adds an offset to a null pointer in every document it parses;
# that one check is switched off for its headers only.
add_compile_options("-fsanitize-ignorelist=${CMAKE_CURRENT_LIST_DIR}/ubsan-ignorelist.txt")
# The printf checks of the log and text helpers name gnu_printf, which the Windows builds need
# (mingw's printf means the Microsoft runtime's) and clang does not know.
add_compile_options(-Wno-ignored-attributes)
