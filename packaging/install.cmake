# Installation and the Debian package.
#
#   lib/relaydeck/relaydeck        the application
#   lib/relaydeck/librelaydeck-window.so
#                                  its window (GTK + WebKitGTK), loaded from
#                                  beside the application only to show one
#   lib/relaydeck/{ffmpeg,ffprobe,node}
#                                  links to the distribution's programs, which
#                                  the application looks for beside itself
#   bin/relaydeck                  link to the application
#   share/applications/com.relaydeck.studio.desktop
#   share/icons/hicolor/{128x128,scalable}/apps/com.relaydeck.studio.{png,svg}
#   share/man/man1/relaydeck.1.gz  the manual page
#   share/doc/relaydeck/{copyright,changelog.gz,guia.md,img/}
#                                  the package's copyright and changelog, the
#                                  producer's guide with its pictures
#
# `cpack -G DEB` in the build folder makes relaydeck_VERSION_ARCH.deb. The folder is
# lib/relaydeck whatever the multiarch library folder is: the program and its
# helpers live there together.
include(GNUInstallDirs)

set(_links ${CMAKE_BINARY_DIR}/install-links)
file(MAKE_DIRECTORY ${_links}/bin)
file(CREATE_LINK ../lib/relaydeck/relaydeck ${_links}/bin/relaydeck SYMBOLIC)

# Debian wants the changelog and the manual page compressed, without a time
# stamp or a name inside (gzip -9n), so the same sources give the same bytes.
set(_docs ${CMAKE_BINARY_DIR}/package-docs)
file(MAKE_DIRECTORY ${_docs})
foreach(pair changelog=${CMAKE_SOURCE_DIR}/packaging/debian/changelog
             relaydeck.1=${CMAKE_SOURCE_DIR}/packaging/relaydeck.1)
  string(REPLACE "=" ";" pair ${pair})
  list(GET pair 0 name)
  list(GET pair 1 source)
  add_custom_command(OUTPUT ${_docs}/${name}.gz
    COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" gzip ${source} ${_docs}/${name}.gz
    DEPENDS ${source} VERBATIM)
  list(APPEND _compressed ${_docs}/${name}.gz)
endforeach()
add_custom_target(relaydeck_package_docs ALL DEPENDS ${_compressed})

install(TARGETS relaydeck RUNTIME DESTINATION lib/relaydeck)
install(TARGETS relaydeck_window LIBRARY DESTINATION lib/relaydeck)
# Debian's own programs, where its packages put them (the package depends on
# them). Installed under /usr (the package) the links are relative, so they
# stay inside the tree they are installed in; under another prefix (/opt/...)
# they name /usr/bin itself. Made at install time, when the prefix is known.
install(CODE [[
  foreach(program ffmpeg ffprobe node)
    set(link "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/relaydeck/${program}")
    if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
      set(target "../../bin/${program}")
    else()
      set(target "/usr/bin/${program}")
    endif()
    message(STATUS "Installing: ${link} -> ${target}")
    file(REMOVE "${link}")
    file(CREATE_LINK "${target}" "${link}" SYMBOLIC)
  endforeach()
]])
install(FILES ${_links}/bin/relaydeck DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/data/com.relaydeck.studio.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/data/icons/com.relaydeck.studio-128.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps RENAME com.relaydeck.studio.png)
install(FILES ${CMAKE_SOURCE_DIR}/data/icons/com.relaydeck.studio.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${_docs}/relaydeck.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright ${_docs}/changelog.gz
              ${CMAKE_SOURCE_DIR}/docs/guia.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/relaydeck)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/img DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/relaydeck
        FILES_MATCHING PATTERN "*.png")

set(CPACK_PACKAGE_NAME relaydeck)
set(CPACK_PACKAGE_VENDOR "VARNEK RELAYDECK")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Relays one OBS Studio stream to several streaming platforms")
# Debian's description lines: at most 80 characters each.
set(CPACK_PACKAGE_DESCRIPTION "VARNEK RELAYDECK receives one OBS Studio stream on 127.0.0.1:1935 and
sends it over RTMPS to up to eight platforms (YouTube, Facebook, Instagram,
TikTok, Twitch, Kick, Vimeo and a server of your own), one FFmpeg process per
destination, with a Spanish control panel in its own window.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "VARNEK RELAYDECK maintainers <maintainers@relaydeck.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
# The libraries the executable and the window module link come from
# dpkg-shlibdeps; the programs it starts and the web view's runtime are named
# here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, nodejs, libwebkit2gtk-4.1-0")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, xdg-utils")
# CPack's Debian generator adds ldconfig calls for any shared object under
# lib/ (the window module is a private plugin that nothing else links) and
# counts the target of /usr/bin/relaydeck again in Installed-Size; the
# finishing step removes both (packaging/finish-deb.cmake).
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/finish-deb.cmake)
include(CPack)
