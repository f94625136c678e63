# The licences of the runtimes linked into a static program ask that their
# notices and texts go with it. The notices are the copyright files of the
# Debian packages the libraries come from, and the full texts of the
# licences they invoke are Debian's own (base-files). Which runtimes the
# program holds is read from the linker's map of it when it is installed
# (cmake/licences.cmake), which also writes index.txt: what is linked, from
# which packages and versions, under which licence, and where its source is.
if(PAIRSWAP_STATIC)
  set(link_map ${CMAKE_CURRENT_BINARY_DIR}/pairswap.map)
  target_link_options(pairswap PRIVATE LINKER:-Map=${link_map})
  set_property(TARGET pairswap APPEND PROPERTY ADDITIONAL_CLEAN_FILES ${link_map})
  install(CODE "
    set(PAIRSWAP_LINK_MAP [[${link_map}]])
    set(PAIRSWAP_NOTICES \"\${CMAKE_INSTALL_PREFIX}/${notices_folder}\")
    set(PAIRSWAP_SOURCE_ARCHIVE [[${PROJECT_NAME}-${PROJECT_VERSION}-source.tar.gz]])
    set(PAIRSWAP_INDEX [[${CMAKE_CURRENT_BINARY_DIR}/licenses/index.txt]])")
  install(SCRIPT cmake/licences.cmake)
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

# The manual page names the version and is dated the day of the release time,
# as the archives are. string(TIMESTAMP) reads that time from the variable.
set(epoch_before "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${pairswap_source_date_epoch})
string(TIMESTAMP PAIRSWAP_RELEASE_DAY "%Y-%m-%d" UTC)
if(epoch_before STREQUAL "")
  unset(ENV{SOURCE_DATE_EPOCH})
else()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch_before})
endif()
configure_file(man/pairswap.1.in pairswap.1 @ONLY)

# Release archives, each unpacking into one folder of its own name:
# pairswap-<version>-linux-<cpu>.tar.gz and pairswap-<version>-windows-<cpu>.zip
# of what is installed, and pairswap-<version>-source.tar.gz of the source.
# Only packing needs Python (release/pack_archive.py); building does not.
# Debian's own packs where there is one, since the build record names the
# packages that made the release.
find_package(Python3 COMPONENTS Interpreter)
find_program(PAIRSWAP_PACKING_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT PAIRSWAP_PACKING_PYTHON)
  set(PAIRSWAP_PACKING_PYTHON ${Python3_EXECUTABLE})
endif()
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
set(CPACK_PAIRSWAP_PYTHON ${PAIRSWAP_PACKING_PYTHON})
set(CPACK_PAIRSWAP_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PAIRSWAP_SOURCE_DATE_EPOCH ${pairswap_source_date_epoch})
set(CPACK_PAIRSWAP_IS_CLONE ${pairswap_is_clone})
# The Debian package beside a Linux archive, with the processor as dpkg
# names it, and whether its program is a static PIE (hardening.cmake), which
# decides what the package tells lintian.
set(deb_architectures x86_64 amd64 aarch64 arm64 armv7l armhf riscv64 riscv64)
list(FIND deb_architectures ${CMAKE_SYSTEM_PROCESSOR} deb_architecture)
if(NOT WIN32 AND deb_architecture GREATER_EQUAL 0)
  math(EXPR deb_architecture "${deb_architecture} + 1")
  list(GET deb_architectures ${deb_architecture} CPACK_PAIRSWAP_DEB_ARCHITECTURE)
  set(CPACK_PAIRSWAP_STATIC_PIE ${PAIRSWAP_STATIC_PIE})
endif()
# CPack's configuration then holds every value as it is set here, the
# patterns' backslashes included.
set(CPACK_VERBATIM_VARIABLES ON)
include(CPack)

