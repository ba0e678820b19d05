# The Windows build (mingw-w64 cross compilers, see cmake/mingw-*.cmake). Only
# the folders listed here are built for Windows.
set(CMAKE_AUTOMOC OFF)
enable_language(C RC)
add_compile_options(-Wall -Wextra)

add_subdirectory(tests/win32)
add_subdirectory(launcher/win32)
