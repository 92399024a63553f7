# Every target of the project compiles with these warnings; the tree is kept clean of them.
add_library(launcher_warnings INTERFACE)
target_compile_options(launcher_warnings INTERFACE -Wall -Wextra)
