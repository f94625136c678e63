# Run at install time: installs the notices and licence texts of the runtime
# libraries that the linker took into the statically linked program, and an
# index of them. What was taken comes from the linker's map of the program:
# every object file it loaded and every archive it took a member from. Each
# file is mapped to the Debian package that holds it, and each package to
# the project whose licence covers it.
#
# Set before it runs: PAIRSWAP_LINK_MAP (the map), PAIRSWAP_NOTICES (the
# folder to install into, below the prefix), PAIRSWAP_SOURCE_ARCHIVE (the
# source archive's name) and PAIRSWAP_INDEX (where to write the index first).

# The projects, in the order the index names them: the name of the notice,
# a pattern for their packages' names, what they are, their licence and the
# texts it needs, among Debian's common licences, and the licences of parts
# that the program does not hold.
set(indent "\n               ")
set(projects glibc mingw-w64 gcc)
set(glibc_packages "^libc6-dev")
set(glibc_what "the GNU C Library (glibc)")
set(glibc_licence "GNU LGPL 2.1 or later (LGPL-2.1.txt), some of its files${indent}under the permissive terms in glibc.txt")
set(glibc_texts LGPL-2.1)
set(glibc_not_held "the GPL 2 of glibc's programs,")
set(mingw-w64_packages "^mingw-w64-")
set(mingw-w64_what "the MinGW-w64 C runtime and winpthreads")
set(mingw-w64_licence "the terms in mingw-w64.txt, which holds their texts in${indent}full: ZPL 2.1, public domain and permissive licences")
set(mingw-w64_texts)
set(mingw-w64_not_held "the LGPL and the GPL 2 of MinGW-w64's DirectX and driver headers and of its tools,")
set(gcc_packages "^(libgcc|libstdc\\+\\+|gcc|g\\+\\+)-")
set(gcc_what "GCC's runtime libraries")
set(gcc_licence "GNU GPL 3 or later (GPL-3.txt), with the GCC Runtime${indent}Library Exception 3.1, whose text is in gcc.txt")
set(gcc_texts GPL-3)
set(gcc_not_held)

# The runtime files the linker took: archives that gave a member (at the
# start of a line in the map's first section), and object files it loaded.
# The program's own files have relative paths.
file(STRINGS ${PAIRSWAP_LINK_MAP} taken REGEX "^/[^ (]+\\.a\\(|^LOAD /[^ ]+\\.o$")
set(files)
foreach(line IN LISTS taken)
  string(REGEX REPLACE "^LOAD |\\(.*$" "" file "${line}")
  file(REAL_PATH ${file} file)
  list(APPEND files ${file})
endforeach()
list(REMOVE_DUPLICATES files)
list(SORT files)
if(NOT files)
  message(FATAL_ERROR "${PAIRSWAP_LINK_MAP} names no runtime file that the program holds")
endif()

# The package of each file, and its project. dpkg -S prints
# "package[:arch][, package...]: path" for each path.
execute_process(COMMAND dpkg-query -S ${files} OUTPUT_VARIABLE owners RESULT_VARIABLE failed
  ERROR_VARIABLE why)
if(failed)
  message(FATAL_ERROR "Cannot tell which Debian packages hold the runtimes linked in:\n${why}")
endif()
string(REGEX MATCHALL "[^\n]+" owners "${owners}")
foreach(owner IN LISTS owners)
  if(NOT owner MATCHES "^([^:, ]+)[^ ]*:? (/.*)$")
    continue()
  endif()
  set(package ${CMAKE_MATCH_1})
  get_filename_component(file_name ${CMAKE_MATCH_2} NAME)
  set(project_of_package)
  foreach(project IN LISTS projects)
    if(package MATCHES "${${project}_packages}")
      set(project_of_package ${project})
    endif()
  endforeach()
  if(NOT project_of_package)
    message(FATAL_ERROR "The program holds ${CMAKE_MATCH_2} of Debian's package ${package}, "
                        "whose licence the index does not know (cmake/licences.cmake)")
  endif()
  list(APPEND ${project_of_package}_linked ${package})
  list(APPEND ${project_of_package}_files ${file_name})
endforeach()

# The words, in lines of at most 80 columns: the first line goes on from
# column `start`, the others begin with `margin`.
function(wrap variable start margin)
  string(LENGTH "${margin}" margin_width)
  set(text)
  set(column ${start})
  set(first ON)
  foreach(word IN LISTS ARGN)
    string(LENGTH "${word}" length)
    math(EXPR end "${column} + 1 + ${length}")
    if(NOT first AND end GREATER 80)
      string(APPEND text "\n${margin}")
      set(column ${margin_width})
    elseif(NOT first)
      string(APPEND text " ")
      math(EXPR column "${column} + 1")
    endif()
    string(APPEND text "${word}")
    math(EXPR column "${column} + ${length}")
    set(first OFF)
  endforeach()
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()

set(entries)
set(not_held)
foreach(project IN LISTS projects)
  if(NOT ${project}_linked)
    continue()
  endif()
  list(REMOVE_DUPLICATES ${project}_linked)
  list(SORT ${project}_linked)
  list(REMOVE_DUPLICATES ${project}_files)
  list(SORT ${project}_files)
  string(APPEND entries "${${project}_what}\n")
  set(label "linked from")
  set(sources)
  foreach(package IN LISTS ${project}_linked)
    execute_process(COMMAND dpkg-query -W "-f=\${Version}\t\${source:Package} \${source:Version}"
                            ${package}
      OUTPUT_VARIABLE found COMMAND_ERROR_IS_FATAL ANY)
    string(REPLACE "\t" ";" found "${found}")
    list(GET found 0 version)
    list(GET found 1 source)
    list(APPEND sources ${source})
    string(APPEND entries "  ${label}  package ${package} ${version}\n")
    set(label "           ")
  endforeach()
  list(REMOVE_DUPLICATES sources)
  set(label "source     ")
  foreach(source IN LISTS sources)
    string(APPEND entries "  ${label}  source package ${source}\n")
    set(label "           ")
  endforeach()
  wrap(files 15 "               " ${${project}_files})
  string(APPEND entries "  files        ${files}\n")
  string(APPEND entries "  notice       ${project}.txt\n"
                        "  licence      ${${project}_licence}\n\n")
  string(APPEND not_held " ${${project}_not_held}")

  # Every package of a project carries the project's copyright file.
  list(GET ${project}_linked 0 first)
  set(notices /usr/share/doc/${first}/copyright ${project}.txt)
  foreach(text IN LISTS ${project}_texts)
    list(APPEND notices /usr/share/common-licenses/${text} ${text}.txt)
  endforeach()
  while(notices)
    list(POP_FRONT notices from to)
    file(REAL_PATH ${from} from)
    file(INSTALL ${from} DESTINATION ${PAIRSWAP_NOTICES} RENAME ${to})
  endwhile()
endforeach()

set(index [[
The licences of what pairswap holds

pairswap's own code has no licence yet: until it has one, nothing here gives
leave to share or change it. The texts in this folder are the licences of
the runtime libraries linked into the program.

The program is linked statically: it holds the runtime libraries below, each
under its own licence. This folder has their notices and the full texts of
the licences that those notices invoke for them. Each names the Debian
packages, with their versions, whose files the linker took into the program.

@entries@The program's own source is the source archive published beside this one,
@PAIRSWAP_SOURCE_ARCHIVE@: with it and the sources above, the
program can be rebuilt and linked again with changed libraries.

@not_held@
]])
string(REPLACE " " ";" not_held "The notices also name licences for parts of these projects that the program \
does not hold, so their texts are not here:${not_held} and those of GCC's compilers, of its \
runtimes for other languages and of its documents (the GPL 2, the LGPL, the Artistic licence, \
the GFDL).")
wrap(not_held 0 "" ${not_held})
string(CONFIGURE "${index}" index @ONLY)
file(WRITE ${PAIRSWAP_INDEX} "${index}")
file(INSTALL ${PAIRSWAP_INDEX} DESTINATION ${PAIRSWAP_NOTICES})
