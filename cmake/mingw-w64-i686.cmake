# Cross-compiles for 32-bit Windows with g++-mingw-w64-i686-posix; its
# programs run under 32-bit Wine (wine32).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(pairswap_triplet i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
