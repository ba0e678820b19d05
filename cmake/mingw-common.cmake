# Shared part of the two mingw-w64 toolchain files.
set(CMAKE_C_COMPILER ${SKYLOOM_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SKYLOOM_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${SKYLOOM_MINGW_TRIPLET}-windres)
set(SKYLOOM_WIDL ${SKYLOOM_MINGW_TRIPLET}-widl)
set(CMAKE_FIND_ROOT_PATH /usr/${SKYLOOM_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Statically linked: no mingw runtime DLL has to travel with the files.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
