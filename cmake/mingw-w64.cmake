# What both Windows builds share, included by its toolchain file once that has
# set CMAKE_SYSTEM_PROCESSOR and pairswap_triplet (Debian's name for the
# target, as in g++-mingw-w64-<cpu>-posix). Debian's MinGW-w64 in the
# POSIX-threads flavour, which std::thread needs; what it builds runs under
# Wine.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${pairswap_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${pairswap_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${pairswap_triplet}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${pairswap_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
