# Cross-compiles for 64-bit RISC-V Linux with Debian's g++-riscv64-linux-gnu,
# and runs what it builds under qemu-riscv64 (qemu-user). The processor is named
# as `uname -m` names the machine, which names the archive.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR riscv64)

set(CMAKE_C_COMPILER riscv64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER riscv64-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/riscv64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian 12's glibc for this processor has no static PIE (no rcrt1.o), so
# the release is a static program at a fixed address (docs/release.md).
set(PAIRSWAP_STATIC_PIE OFF)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-riscv64 -L /usr/riscv64-linux-gnu)
