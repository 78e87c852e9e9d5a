# Builds for 32-bit x86 Linux with Debian's cross compiler; an x86-64 kernel
# runs the result natively, so the tests need no emulator.  GoogleTest comes
# from libgtest-dev:i386.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(PDBWRAP_CROSS_PREFIX i686-linux-gnu)
set(CMAKE_C_COMPILER ${PDBWRAP_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${PDBWRAP_CROSS_PREFIX}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

# Programs (python3, perl) of the build machine; libraries and headers of
# the target, which multiarch keeps under /usr too.
set(CMAKE_FIND_ROOT_PATH /usr/${PDBWRAP_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
