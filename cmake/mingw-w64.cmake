# Cross-building the suite as 64-bit Windows console programs with Debian's
# MinGW-w64 (g++-mingw-w64-x86-64-posix):
#   cmake -S . -B build/win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake && cmake --build build/win
# The tests run under Wine (wine64) when it is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(DOS_MINGW x86_64-w64-mingw32)

find_program(CMAKE_C_COMPILER NAMES ${DOS_MINGW}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${DOS_MINGW}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${DOS_MINGW}-windres REQUIRED)
set(CMAKE_FIND_ROOT_PATH /usr/${DOS_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs that need no MinGW DLL beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Wine's 64-bit loader stands in its library folder, not on PATH.
find_program(DOS_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT DOS_WINE64)
  find_program(DOS_WINE64 NAMES wine64)
endif()
