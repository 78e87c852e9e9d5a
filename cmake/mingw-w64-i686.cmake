# Cross-compiles for 32-bit Windows with Debian's mingw-w64 and runs what it
# builds (the tests) under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(PDBWRAP_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${PDBWRAP_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${PDBWRAP_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${PDBWRAP_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PDBWRAP_MINGW_PREFIX})
# Libraries and headers of the target only; programs (python3, perl) of the
# build machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ runtime goes into the executable, so that it needs no DLL beyond
# Windows' own.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(PDBWRAP_WINE NAMES wine)
if(PDBWRAP_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PDBWRAP_WINE})
endif()
