# Cross-compiles for 32-bit Arm Linux (ARMv7 with VFPv3-D16, Debian's armhf)
# with Debian's g++-arm-linux-gnueabihf, and runs what it builds under
# qemu-arm (qemu-user). The processor is named as `uname -m` names the
# machine, which names the archive.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(pairswap_triplet arm-linux-gnueabihf)
set(pairswap_emulator qemu-arm)
# Debian 12's glibc for this processor has no static PIE (no rcrt1.o), so
# the release is a static program at a fixed address (docs/release.md).
set(PAIRSWAP_STATIC_PIE OFF)
include(${CMAKE_CURRENT_LIST_DIR}/linux_cross.cmake)
