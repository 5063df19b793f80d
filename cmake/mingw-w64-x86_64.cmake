# Cross-builds for 64-bit Windows with mingw-w64's POSIX-threads compilers,
# whose C++ runtime has std::thread and friends. Everything is linked in
# statically, so that the programs run without any DLL beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# REPACK_WINDOWS_QT: the prefix of a Qt built for Windows
# (scripts/build-qt-windows.sh), for the window program.
# REPACK_WINDOWS_LZMA: the prefix of a static liblzma built for Windows
# (scripts/build-lzma-windows.sh), for the tool.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${REPACK_WINDOWS_QT} ${REPACK_WINDOWS_LZMA})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES REPACK_WINDOWS_QT REPACK_WINDOWS_LZMA)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
