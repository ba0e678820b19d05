# The Windows build (mingw-w64 cross compilers, see cmake/mingw-*.cmake). Only
# the folders listed here are built for Windows.
set(CMAKE_AUTOMOC OFF)
enable_language(C RC)
add_compile_options(-Wall -Wextra)
find_package(Threads REQUIRED)

# The shared sources on the Win32 services: platform/ picks platform/win32,
# control/ builds the link, the port's logic and pixwell_links.
add_subdirectory(platform)
add_subdirectory(control)

# The OLE layer and pixwellcontrol.ocx.
add_subdirectory(platform/win32com)
add_subdirectory(control/win32)
add_subdirectory(tests/win32)
add_subdirectory(launcher/win32)
add_subdirectory(tools/host)
add_subdirectory(tools/pixwell-capture)

# skyloom.exe, with the texts and tables it shares with the Qt program.
add_subdirectory(app)
