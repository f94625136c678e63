# Cross-compiles for 64-bit RISC-V Linux with Debian's g++-riscv64-linux-gnu,
# and runs what it builds under qemu-riscv64 (qemu-user).
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(pairswap_triplet riscv64-linux-gnu)
set(pairswap_emulator qemu-riscv64)
# Debian 12's glibc for this processor has no static PIE (no rcrt1.o), so
# the release is a static program at a fixed address (docs/release.md).
set(PAIRSWAP_STATIC_PIE OFF)
include(${CMAKE_CURRENT_LIST_DIR}/linux_cross.cmake)
