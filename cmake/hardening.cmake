# Built as Debian and Fedora build their packages: a stack protector, libc
# calls checked where the compiler knows the sizes, checked standard
# containers, control-flow protection, and on Linux a position-independent
# program with read-only relocations and a stack that cannot run code.
# The .exe gets ASLR and DEP from the MinGW-w64 linker's defaults. Fortify
# needs the optimizer, and clashes with the sanitizers' own checks.
add_library(pairswap_hardening INTERFACE)
# Whether the program being linked is linked as the release is (below).
set(linked_as_released $<BOOL:$<TARGET_PROPERTY:PAIRSWAP_LINKED_AS_RELEASED>>)
# Control-flow protection: CET on x86, branch protection (BTI, PAC) on 64-bit
# Arm; GCC has none for 32-bit Arm or RISC-V. The static runtimes carry no
# such marking yet, so the linked program does not either, and nothing
# enforces it; the flags are right the day they do.
set(control_flow_protection)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(control_flow_protection -mbranch-protection=standard)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
  set(control_flow_protection -fcf-protection)
endif()
# A static program is position-independent where the C library can start one
# (rcrt1.o); a toolchain file says where it cannot.
if(NOT DEFINED PAIRSWAP_STATIC_PIE)
  set(PAIRSWAP_STATIC_PIE ON)
endif()
if(PAIRSWAP_STATIC_PIE)
  set(static_link -static-pie)
else()
  set(static_link -static)
endif()
target_compile_options(pairswap_hardening INTERFACE -fstack-protector-strong
  ${control_flow_protection})
if(NOT PAIRSWAP_SANITIZERS)
  target_compile_options(pairswap_hardening INTERFACE
    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=3>")
endif()
target_compile_definitions(pairswap_hardening INTERFACE _GLIBCXX_ASSERTIONS)
if(WIN32)
  # MinGW-w64 has the stack protector and fortify in libssp, which the
  # driver links in only when the link is told about the protector too.
  # The linker would stamp the .exe with the time it was built.
  target_link_options(pairswap_hardening INTERFACE $<${linked_as_released}:-static>
    -fstack-protector-strong LINKER:--no-insert-timestamp)
else()
  target_compile_options(pairswap_hardening INTERFACE -fPIE)
  target_link_options(pairswap_hardening INTERFACE $<IF:${linked_as_released},${static_link},-pie>
    LINKER:-z,relro,-z,now,-z,noexecstack,--gc-sections)
  # Packed relative relocations (RELR) make the program smaller and quicker to
  # start. Some linkers take the option but pack nothing, and say so on every
  # link (Debian 12's for Arm): there it is left out.
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_LINK_OPTIONS -pie -Wl,-z,pack-relative-relocs)
  check_cxx_source_compiles("int main() { return 0; }" PAIRSWAP_LINKER_PACKS_RELOCATIONS
    FAIL_REGEX "pack-relative-relocs")
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(PAIRSWAP_LINKER_PACKS_RELOCATIONS)
    target_link_options(pairswap_hardening INTERFACE LINKER:-z,pack-relative-relocs)
  endif()
endif()

# Links a program as the release is: with PAIRSWAP_STATIC, statically, its
# runtimes included, so that it needs nothing to be found at start. On Linux
# it is then a static PIE, which still loads at a random address (but for
# 32-bit Arm and RISC-V, above); on Windows
# one .exe that runs anywhere, with no MinGW DLLs to ship beside it.
function(pairswap_link_as_released target)
  set_target_properties(${target} PROPERTIES PAIRSWAP_LINKED_AS_RELEASED ${PAIRSWAP_STATIC})
endfunction()
