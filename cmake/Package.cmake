# `cpack` (in the build directory) makes the Debian packages of what cmake/Install.cmake installs, one
# per component, as a distribution splits them:
#   dspass           the commands (dspass, dspasswd, dslogin, dslogout) and their man pages
#   dsserver         the directory server, its unit, sysusers.d and tmpfiles.d files and man page; its
#                    maintainer script makes the system user dsserver, /var/lib/dsserver and /etc/dsserver
#   libdsclient0     the shared library libdsclient.so.0 and the rule tables under /usr/share/dspass/NLS
#   libdsclient-dev  the headers, the static libraries, the .so link, the pkg-config and CMake files
# Each carries the copyright file and the changelog under /usr/share/doc/<package>.
set(DSPASS_PACKAGE_MAINTAINER "dspass maintainers <maintainers@dspass.invalid>"
    CACHE STRING "the Maintainer field of the Debian packages")
set(DSPASS_PACKAGE_COPYRIGHT ${PROJECT_SOURCE_DIR}/cmake/debian/copyright
    CACHE FILEPATH "the copyright file of the Debian packages")

set(DSPASS_PACKAGES commands dspass server dsserver library libdsclient0 development libdsclient-dev)
set(DSPASS_CHANGELOG ${PROJECT_BINARY_DIR}/debian/changelog.gz)
add_custom_command(OUTPUT ${DSPASS_CHANGELOG}
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/debian
                   COMMAND sh -c "gzip -9 -n -c '${PROJECT_SOURCE_DIR}/cmake/debian/changelog' > '${DSPASS_CHANGELOG}'"
                   DEPENDS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${DSPASS_CHANGELOG})
set(remaining ${DSPASS_PACKAGES})
while(remaining)
  list(POP_FRONT remaining component package)
  string(TOUPPER ${component} upper)
  install(FILES ${DSPASS_PACKAGE_COPYRIGHT} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  install(FILES ${DSPASS_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  if(EXISTS ${PROJECT_SOURCE_DIR}/cmake/debian/${package}/lintian-overrides)
    install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/${package}/lintian-overrides
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${package} COMPONENT ${component})
  endif()
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  set(CPACK_DEBIAN_${upper}_FILE_NAME DEB-DEFAULT)
endwhile()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL commands server library development)
set(CPACK_PACKAGE_NAME dspass)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${DSPASS_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_COMMANDS_PACKAGE_SECTION net)
set(CPACK_COMPONENT_COMMANDS_DESCRIPTION "directory password change for DOS workstations
dspass changes the logged-in user's directory password through the resident
requester of a DOS workstation, modelled here on Linux; dspasswd is the
everyday form of it, and dslogin and dslogout log a user in and out.")
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_COMPONENT_SERVER_DESCRIPTION "directory server for the dspass workstations
dsserver serves the directory verbs the workstations use (name resolution,
login, password verification and change) from a SQLite store, as a system
service of its own user.")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION "directory client library for DOS workstations
libdsclient offers the directory client's C calls (requester, locale and
Unicode, directory names and requests, passwords) with the rule tables they
read.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "directory client library for DOS workstations (development files)
The C headers of libdsclient, its static libraries, and its pkg-config and
CMake package files.")

# The commands and the server link the C library and the C++ runtime dynamically; dpkg-shlibdeps names
# their packages with the versions this build needs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/libdsclient0/triggers)
set(CPACK_DEBIAN_COMMANDS_PACKAGE_DEPENDS "libdsclient0 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libdsclient0 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/dsserver/postinst
                                             ${PROJECT_SOURCE_DIR}/cmake/debian/dsserver/postrm)
# dspasswd's rating finds its dictionary through cracklib.
set(CPACK_DEBIAN_COMMANDS_PACKAGE_RECOMMENDS "cracklib-runtime")
include(CPack)
