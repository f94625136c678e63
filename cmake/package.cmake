# CPack runs this once it has made an archive, before it copies it out and
# writes its checksum. CPack takes the entries in whatever order the file
# system lists them, and records who packed them, so pack_archive.py packs
# the staged files again, in a way that gives the same bytes wherever and by
# whomever it runs.
if(NOT CPACK_PAIRSWAP_PYTHON)
  message(FATAL_ERROR "Packing needs Python 3, which CMake did not find when it configured the build")
endif()
foreach(archive IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(top ${archive} NAME)
  string(REGEX REPLACE "\\.(tar\\.gz|zip)$" "" top ${top})
  set(format ${CMAKE_MATCH_1})
  set(staged ${CPACK_TEMPORARY_DIRECTORY})
  if(EXISTS ${staged}/${top})
    set(staged ${staged}/${top})
  endif()

  set(list_file)
  if(CPACK_INSTALLED_DIRECTORIES)
    # The source archive holds the commit's files, not whatever else lies in
    # the work tree, and the time that builds from it give their archives.
    if(CPACK_PAIRSWAP_IS_CLONE)
      execute_process(COMMAND git ls-files WORKING_DIRECTORY ${CPACK_PAIRSWAP_SOURCE_DIR}
        OUTPUT_VARIABLE files COMMAND_ERROR_IS_FATAL ANY)
    else()
      # Unpacked from a source archive: what was staged is the source.
      file(GLOB_RECURSE files RELATIVE ${staged} ${staged}/*)
      list(REMOVE_ITEM files .source-date-epoch)
      list(JOIN files "\n" files)
    endif()
    file(WRITE ${staged}/.source-date-epoch "${CPACK_PAIRSWAP_SOURCE_DATE_EPOCH}\n")
    set(list_file ${CPACK_TOPLEVEL_DIRECTORY}/packed-files)
    file(WRITE ${list_file} "${files}\n.source-date-epoch\n")
  endif()

  execute_process(
    COMMAND ${CPACK_PAIRSWAP_PYTHON} ${CPACK_PAIRSWAP_SOURCE_DIR}/cmake/pack_archive.py ${format}
            ${CPACK_PAIRSWAP_SOURCE_DATE_EPOCH} ${staged} ${top} ${archive} ${list_file}
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
