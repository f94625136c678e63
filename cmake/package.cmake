# CPack runs this once it has made an archive, before it copies it out and
# writes its checksum. CPack takes the entries in whatever order the file
# system lists them, and records who packed them, so pack_archive.py packs
# the staged files again, in a way that gives the same bytes wherever and by
# whomever it runs.
if(NOT CPACK_PAIRSWAP_PYTHON)
  message(FATAL_ERROR "Packing needs Python 3, which CMake did not find when it configured the build")
endif()
# An archive packed from a tree that differs from its commit carries the
# commit's time and name without holding what the commit holds.
if(CPACK_PAIRSWAP_IS_CLONE)
  execute_process(COMMAND git status --porcelain --untracked-files=no
    WORKING_DIRECTORY ${CPACK_PAIRSWAP_SOURCE_DIR} OUTPUT_VARIABLE changed)
  if(changed)
    message(WARNING "The work tree has changes that are not committed, so this archive is "
                    "not the commit's, though it carries the commit's time:\n${changed}")
  endif()
endif()

foreach(archive IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(top ${archive} NAME)
  string(REGEX REPLACE "\\.(tar\\.gz|zip)$" "" top ${top})
  set(format ${CMAKE_MATCH_1})
  set(staged ${CPACK_TEMPORARY_DIRECTORY})
  if(EXISTS ${staged}/${top})
    set(staged ${staged}/${top})
  endif()

  # The source archive holds the commit's files, not whatever else lies in
  # the work tree, and the time that builds from it give their archives.
  # Unpacked from a source archive, what was staged is the source.
  set(files_from)
  if(CPACK_INSTALLED_DIRECTORIES)
    file(WRITE ${staged}/.source-date-epoch "${CPACK_PAIRSWAP_SOURCE_DATE_EPOCH}\n")
    if(CPACK_PAIRSWAP_IS_CLONE)
      set(files_from --git-files-of ${CPACK_PAIRSWAP_SOURCE_DIR})
      # The commit too, which the build record names (release_folder.py).
      execute_process(COMMAND git rev-parse HEAD WORKING_DIRECTORY ${CPACK_PAIRSWAP_SOURCE_DIR}
        OUTPUT_FILE ${staged}/.source-commit COMMAND_ERROR_IS_FATAL ANY)
    endif()
  endif()

  # A Linux archive carries the scripts that install it under ~/.local and
  # take it away again, which the install, and so the .deb, does not hold.
  if(top MATCHES "-linux-")
    file(COPY ${CPACK_PAIRSWAP_SOURCE_DIR}/release/install.sh
              ${CPACK_PAIRSWAP_SOURCE_DIR}/release/uninstall.sh DESTINATION ${staged})
  endif()

  execute_process(
    COMMAND ${CPACK_PAIRSWAP_PYTHON} ${CPACK_PAIRSWAP_SOURCE_DIR}/release/pack_archive.py ${format}
            ${CPACK_PAIRSWAP_SOURCE_DATE_EPOCH} ${staged} ${top} ${archive} ${files_from}
    COMMAND_ERROR_IS_FATAL ANY)

  # Beside each Linux archive, its Debian package, from the same install,
  # with its checksum as CPack writes the archive's.
  if(CPACK_PAIRSWAP_DEB_ARCHITECTURE AND top MATCHES "-linux-")
    set(deb_name ${CPACK_PACKAGE_NAME}_${CPACK_PACKAGE_VERSION}_${CPACK_PAIRSWAP_DEB_ARCHITECTURE})
    set(deb ${CPACK_PACKAGE_DIRECTORY}/${deb_name}.deb)
    if(CPACK_PAIRSWAP_STATIC_PIE)
      set(program_kind static-pie)
    else()
      set(program_kind static)
    endif()
    execute_process(
      COMMAND ${CPACK_PAIRSWAP_PYTHON} ${CPACK_PAIRSWAP_SOURCE_DIR}/release/pack_deb.py
              ${CPACK_PAIRSWAP_SOURCE_DATE_EPOCH} ${staged} ${CPACK_PACKAGE_VERSION}
              ${CPACK_PAIRSWAP_DEB_ARCHITECTURE} ${program_kind}
              ${CPACK_PAIRSWAP_SOURCE_DIR}/CHANGELOG.md ${deb}
      COMMAND_ERROR_IS_FATAL ANY)
    file(SHA256 ${deb} deb_sum)
    file(WRITE ${deb}.sha256 "${deb_sum}  ${deb_name}.deb\n")
  endif()
endforeach()
