# Cross-compiling for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu; the test
# binaries run under qemu-user (qemu-aarch64-static with the target's libraries).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The cross toolchain's own tree, and the system's for arm64 packages installed beside the
# host's (Debian multiarch: Highway's arm64 library in /usr/lib/aarch64-linux-gnu).
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(VEXALT_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(VEXALT_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${VEXALT_QEMU_AARCH64} -L /usr/aarch64-linux-gnu)
endif()
