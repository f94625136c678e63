# Cross-compiles for 32-bit Arm Linux (ARMv7 with VFPv3-D16, Debian's armhf) with Debian's g++-arm-linux-gnueabihf,
# and runs what it builds under qemu-arm (qemu-user). The processor is named
# as `uname -m` names the machine, which names the archive.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian 12's glibc for this processor has no static PIE (no rcrt1.o), so
# the release is a static program at a fixed address (docs/release.md).
set(PAIRSWAP_STATIC_PIE OFF)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/arm-linux-gnueabihf)
