# `cpack` (in the build directory) makes a Debian package of what cmake/Install.cmake installs: the
# commands and their rule tables, the library, its headers, CMake and pkg-config files, and the man pages.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dspass)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "directory password change for DOS workstations, and its client library")
set(CPACK_PACKAGE_DESCRIPTION "dspass changes the logged-in user's directory password through the resident \
requester of a DOS workstation, modelled here on Linux. The package carries the commands with their rule \
tables, the static client library with its C headers, CMake and pkg-config files, and the man pages.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(DSPASS_PACKAGE_MAINTAINER "dspass maintainers <dspass@localhost>"
    CACHE STRING "the Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${DSPASS_PACKAGE_MAINTAINER})
# The commands link the C library and the C++ runtime dynamically; dpkg-shlibdeps names their packages
# with the versions this build needs.
find_program(DSPASS_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DSPASS_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libpwquality1, libssl3, libsqlite3-0, libpq5")
endif()
# dspasswd's rating finds its dictionary through cracklib.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "cracklib-runtime")
include(CPack)
