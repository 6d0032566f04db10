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
#
# `cpack -G DEB` in the build folder makes relaydeck_VERSION_ARCH.deb. The folder is
# lib/relaydeck whatever the multiarch library folder is: the program and its
# helpers live there together.
include(GNUInstallDirs)

# Debian's own programs, where its packages put them (the package depends on them).
set(RELAYDECK_SYSTEM_PROGRAMS ffmpeg=/usr/bin/ffmpeg ffprobe=/usr/bin/ffprobe node=/usr/bin/node)
set(_links ${CMAKE_BINARY_DIR}/install-links)
file(MAKE_DIRECTORY ${_links}/lib ${_links}/bin)
foreach(entry IN LISTS RELAYDECK_SYSTEM_PROGRAMS)
  string(REPLACE "=" ";" pair ${entry})
  list(GET pair 0 name)
  list(GET pair 1 target)
  file(CREATE_LINK ${target} ${_links}/lib/${name} SYMBOLIC)
  install(FILES ${_links}/lib/${name} DESTINATION lib/relaydeck)
endforeach()
file(CREATE_LINK ../lib/relaydeck/relaydeck ${_links}/bin/relaydeck SYMBOLIC)

install(TARGETS relaydeck RUNTIME DESTINATION lib/relaydeck)
install(TARGETS relaydeck_window LIBRARY DESTINATION lib/relaydeck)
install(FILES ${_links}/bin/relaydeck DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/data/com.relaydeck.studio.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/data/icons/com.relaydeck.studio-128.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps RENAME com.relaydeck.studio.png)
install(FILES ${CMAKE_SOURCE_DIR}/data/icons/com.relaydeck.studio.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(CPACK_PACKAGE_NAME relaydeck)
set(CPACK_PACKAGE_VENDOR "VARNEK RELAYDECK")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Relays one OBS Studio stream to several streaming platforms")
set(CPACK_PACKAGE_DESCRIPTION "VARNEK RELAYDECK receives one OBS Studio stream on 127.0.0.1:1935 and sends it over RTMPS to up to eight platforms, one FFmpeg process per destination, with a Spanish control panel in its own window.")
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
include(CPack)
