# The licences of the runtimes linked into a static program ask that their
# notices and texts go with it. The notices are the copyright files of the
# Debian packages the libraries come from, and the full texts of the
# licences they invoke are Debian's own (base-files). index.txt says what is
# linked, in which version, under which licence, and where its source is.
if(PAIRSWAP_STATIC)
  string(REGEX MATCH "^[0-9]+" gcc_major ${CMAKE_CXX_COMPILER_VERSION})
  set(indent "\n               ")
  set(gcc_licence "GNU GPL 3 or later (GPL-3.txt), with the GCC Runtime${indent}Library Exception 3.1, whose text is in gcc.txt")
  # Each runtime: its notice's name, its package, what it is, its licence.
  if(WIN32)
    set(runtimes
      mingw-w64 mingw-w64-x86-64-dev "the MinGW-w64 C runtime and winpthreads"
        "the terms in mingw-w64.txt, which holds their texts in full:${indent}ZPL 2.1, public domain and permissive licences"
      gcc gcc-mingw-w64-x86-64-posix
        "GCC's runtime libraries: libstdc++, libgcc and libssp (the stack protector)"
        "${gcc_licence}")
    set(licence_texts GPL-3)
    set(not_held "the LGPL and the GPL 2 of MinGW-w64's DirectX and driver headers and of\nits tools")
  else()
    set(runtimes
      glibc libc6-dev${PAIRSWAP_DEBIAN_CROSS_SUFFIX} "the GNU C Library (glibc)"
        "GNU LGPL 2.1 or later (LGPL-2.1.txt), some of its files${indent}under the permissive terms in glibc.txt"
      gcc libstdc++-${gcc_major}-dev${PAIRSWAP_DEBIAN_CROSS_SUFFIX}
        "GCC's runtime libraries: the C++ library (libstdc++) and libgcc"
        "${gcc_licence}")
    set(licence_texts LGPL-2.1 GPL-3)
    set(not_held "the GPL 2 of glibc's programs")
  endif()
  set(entries)
  while(runtimes)
    list(POP_FRONT runtimes name package what licence)
    set(copyright /usr/share/doc/${package}/copyright)
    execute_process(COMMAND dpkg-query -W "-f=\${Version}\t\${source:Package} \${source:Version}"
                            ${package}
      OUTPUT_VARIABLE found RESULT_VARIABLE not_found ERROR_QUIET)
    if(NOT EXISTS ${copyright} OR not_found)
      message(WARNING "Debian's ${package} is not installed, so a release archive would lack the "
                      "licence of what it links (the package test fails).")
      continue()
    endif()
    string(REPLACE "\t" ";" found "${found}")
    list(GET found 0 version)
    list(GET found 1 source)
    install(FILES ${copyright} DESTINATION ${notices_folder} RENAME ${name}.txt)
    string(APPEND entries "${what}\n"
      "  linked from  Debian's package ${package}, version ${version}\n"
      "  source       Debian's source package ${source}\n"
      "  notice       ${name}.txt\n"
      "  licence      ${licence}\n\n")
  endwhile()
  foreach(text IN LISTS licence_texts)
    install(FILES /usr/share/common-licenses/${text} DESTINATION ${notices_folder}
      RENAME ${text}.txt)
  endforeach()
  file(CONFIGURE OUTPUT licenses/index.txt CONTENT [[
The licences of what pairswap holds

The program is linked statically: it holds the runtime libraries below, each
under its own licence. This folder has their notices and the full texts of
the licences that those notices invoke for them.

@entries@The program's own source is the source archive published beside this one,
@PROJECT_NAME@-@PROJECT_VERSION@-source.tar.gz: with it and the sources above, the
program can be rebuilt and linked again with changed libraries.

The notices also name licences for parts of these projects that the program
does not hold, so their texts are not here:
@not_held@, and those of GCC's compilers,
of its runtimes for other languages and of its documents (the GPL 2, the
LGPL, the Artistic licence, the GFDL).
]] @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/licenses/index.txt DESTINATION ${notices_folder})
endif()

# The time that the release archives give their entries, as
# reproducible-builds.org defines SOURCE_DATE_EPOCH: the variable itself when
# it is set, else the time the source archive recorded, else the commit's.
# A tree with neither falls back to 1980-01-01, the earliest time a zip holds.
# The source is a clone of its own only if git's top is this folder: an
# unpacked source archive may lie inside someone else's repository.
execute_process(COMMAND git rev-parse --show-toplevel WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  OUTPUT_VARIABLE git_top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
file(REAL_PATH ${PROJECT_SOURCE_DIR} source_dir)
set(pairswap_is_clone OFF)
if(git_top)
  file(REAL_PATH ${git_top} git_top)
  if(git_top STREQUAL source_dir)
    set(pairswap_is_clone ON)
  endif()
endif()
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(pairswap_source_date_epoch $ENV{SOURCE_DATE_EPOCH})
elseif(EXISTS ${PROJECT_SOURCE_DIR}/.source-date-epoch)
  file(STRINGS ${PROJECT_SOURCE_DIR}/.source-date-epoch pairswap_source_date_epoch LIMIT_COUNT 1)
elseif(pairswap_is_clone)
  execute_process(COMMAND git log -1 --format=%ct WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE pairswap_source_date_epoch OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
if(NOT pairswap_source_date_epoch MATCHES "^[0-9]+$")
  message(STATUS "No commit time found; release archives are dated 1980-01-01")
  set(pairswap_source_date_epoch 315532800)
endif()

# Release archives, each unpacking into one folder of its own name:
# pairswap-<version>-linux-<cpu>.tar.gz and pairswap-<version>-windows-<cpu>.zip
# of what is installed, and pairswap-<version>-source.tar.gz of the source.
# Only packing needs Python (cmake/pack_archive.py); building does not.
find_package(Python3 COMPONENTS Interpreter)
string(TOLOWER ${CMAKE_SYSTEM_NAME} pairswap_os)
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${pairswap_os}-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_SOURCE_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-source)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ)
endif()
set(CPACK_SOURCE_GENERATOR TGZ)
# The patterns match whole paths, so the build folder is named from the top,
# in case a folder above the source is called build too.
string(REGEX REPLACE "([][+.*?()^$|\\])" "\\\\\\1" source_dir_pattern ${PROJECT_SOURCE_DIR})
set(CPACK_SOURCE_IGNORE_FILES "^${source_dir_pattern}/build/" "/[.]git/" "/[.]git$")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package_environment.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package.cmake)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES ON)
set(CPACK_PAIRSWAP_PYTHON ${Python3_EXECUTABLE})
set(CPACK_PAIRSWAP_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PAIRSWAP_SOURCE_DATE_EPOCH ${pairswap_source_date_epoch})
set(CPACK_PAIRSWAP_IS_CLONE ${pairswap_is_clone})
# CPack's configuration then holds every value as it is set here, the
# patterns' backslashes included.
set(CPACK_VERBATIM_VARIABLES ON)
include(CPack)

