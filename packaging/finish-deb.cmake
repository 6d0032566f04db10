# Run by cpack after it made the package (CPACK_POST_BUILD_SCRIPTS, with
# CPACK_PACKAGE_FILES naming what it made). For each .deb:
#
# - the postinst and postrm that CPack's Debian generator writes only to call
#   ldconfig go: the one shared object, lib/relaydeck/librelaydeck-window.so,
#   is a plugin the program loads by its full path, in a folder the dynamic
#   linker never searches, so there is nothing to register (and the package
#   then has no maintainer scripts at all);
# - Installed-Size becomes the size the files take, counted as dpkg-gencontrol
#   does (each regular file in KiB rounded up, one KiB for every directory and
#   symbolic link). CPack follows symbolic links when it counts, so
#   /usr/bin/relaydeck counted the program a second time.
#
# The files themselves are not touched: dpkg-deb unpacks and rebuilds the
# archive with root as the owner of everything, as CPack made it.
cmake_minimum_required(VERSION 3.25)

find_program(DPKG_DEB dpkg-deb REQUIRED)

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND ${DPKG_DEB} -R "${deb}" "${tree}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "finish-deb: cannot unpack ${deb}")
  endif()

  foreach(script postinst postrm)
    set(path "${tree}/DEBIAN/${script}")
    if(EXISTS "${path}")
      file(READ "${path}" text)
      # Only CPack's own script goes: "set -e", then ldconfig on configure or remove.
      string(REGEX REPLACE "#!/bin/sh|set -e|if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then|ldconfig|fi|[ \t\r\n]" "" rest "${text}")
      if(NOT rest STREQUAL "")
        message(FATAL_ERROR "finish-deb: ${script} does more than ldconfig:\n${text}")
      endif()
      file(REMOVE "${path}")
    endif()
  endforeach()

  set(kib 0)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${tree}/*")
  foreach(entry IN LISTS entries)
    if(entry MATCHES "^${tree}/DEBIAN(/|$)")
      continue()
    endif()
    if(IS_SYMLINK "${entry}" OR IS_DIRECTORY "${entry}")
      math(EXPR kib "${kib} + 1")
    else()
      file(SIZE "${entry}" bytes)
      math(EXPR kib "${kib} + (${bytes} + 1023) / 1024")
    endif()
  endforeach()
  file(READ "${tree}/DEBIAN/control" control)
  string(REGEX REPLACE "Installed-Size: [0-9]+" "Installed-Size: ${kib}" control "${control}")
  file(WRITE "${tree}/DEBIAN/control" "${control}")

  execute_process(COMMAND ${DPKG_DEB} --root-owner-group -Zxz --build "${tree}" "${deb}"
                  OUTPUT_QUIET RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "finish-deb: cannot rebuild ${deb}")
  endif()
  file(REMOVE_RECURSE "${tree}")
  message(STATUS "finish-deb: ${deb}: Installed-Size ${kib}, no maintainer scripts")
endforeach()
