# Builds for s390x Linux, a 64-bit big-endian machine, with Debian's cross
# compiler, and runs what it builds under qemu-user.  pdbwrap is linked
# statically, so the emulator needs none of the target's libraries to run
# it; the unit tests are not (a static GoogleTest warns of getaddrinfo) and
# find the target's libraries, which the cross compiler brings, through -L.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(PDBWRAP_CROSS_PREFIX s390x-linux-gnu)
set(CMAKE_C_COMPILER ${PDBWRAP_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${PDBWRAP_CROSS_PREFIX}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${PDBWRAP_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(PDBWRAP_STATIC ON CACHE BOOL "Link pdbwrap and pdbunwrap statically")

# No GoogleTest is packaged for this target: the unit tests build it from the
# sources that libgtest-dev installs.
set(PDBWRAP_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest sources to build for the target")

find_program(PDBWRAP_QEMU NAMES qemu-s390x qemu-s390x-static)
if(NOT PDBWRAP_QEMU)
  message(FATAL_ERROR "qemu-s390x not found (Debian: qemu-user); the tests "
                      "of an s390x build run under it")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${PDBWRAP_QEMU} -L /usr/${PDBWRAP_CROSS_PREFIX})
