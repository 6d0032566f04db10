# The Windows installer is built by scripts/build-windows with NSIS
# (packaging/windows/installer.nsi); nothing is installed through CMake.
