# What every Linux cross build shares, included by its toolchain file once
# that has set pairswap_triplet (Debian's name for the target, as in
# g++-<triplet>) and pairswap_emulator (the qemu-user program that runs it).
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${pairswap_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${pairswap_triplet}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${pairswap_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs are static, but the emulator is told where the target's
# libraries are all the same, for anything that is not.
set(CMAKE_CROSSCOMPILING_EMULATOR ${pairswap_emulator} -L /usr/${pairswap_triplet})
