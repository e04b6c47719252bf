# What `cmake --install` puts under the prefix: the commands with the rule tables they read, the client
# library with the machine model it runs on, the public headers, a CMake package (find_package(dsclient)
# gives dsclient::dsclient), a pkg-config file and the man pages. Every path is relative to the prefix,
# so an installed tree can be moved, or unpacked from the Debian packages anywhere, and still works.
#
# Each rule names the package it belongs to (cmake/Package.cmake): commands (dspass), server (dsserver),
# library (libdsclient0: the shared library and the rule tables) and development (libdsclient-dev).
# Libraries go into the multiarch directory (cmake/InstallDirs.cmake).
include(CMakePackageConfigHelpers)

# The commands, one name a line.
set(DSPASS_INSTALL_COMMANDS
    dspass
    dspasswd
    dslogin
    dslogout)

# The man pages, one file a line; the extension is the section.
set(DSPASS_MAN_PAGES
    man/dspass.1
    man/dspasswd.1
    man/dslogin.1
    man/dslogout.1
    man/dsserver.8
    man/dsclient.3)

set(DSPASS_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/dsclient)
set(DSPASS_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/dsclient)
# The table search tries SHARE/DSPASS/NLS beside the program's directory after the directories DOS
# searches, and /usr/share/dspass/NLS last: the commands find the tables of any installed tree, and any
# program those of the packages.
set(DSPASS_INSTALL_NLSDIR ${CMAKE_INSTALL_DATADIR}/dspass/NLS)

install(TARGETS ${DSPASS_INSTALL_COMMANDS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT commands)
# The directory server is an administrator's daemon, built only where its libraries are found (its
# unit, sysusers.d and tmpfiles.d files: server/CMakeLists.txt).
if(TARGET dsserver)
  install(TARGETS dsserver RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT server)
endif()
install(FILES ${DSPASS_RULE_TABLE_FILES} DESTINATION ${DSPASS_INSTALL_NLSDIR} COMPONENT library)

# The man pages, compressed as a distribution installs them, each with the package of what it describes.
set(DSPASS_MAN_COMPONENT_1 commands)
set(DSPASS_MAN_COMPONENT_3 development)
set(DSPASS_MAN_COMPONENT_8 server)
set(compressed_pages)
foreach(page ${DSPASS_MAN_PAGES})
  string(REGEX MATCH "[1-8]$" section ${page})
  get_filename_component(name ${page} NAME)
  set(compressed ${PROJECT_BINARY_DIR}/man/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
                     COMMAND sh -c "gzip -9 -n -c '${PROJECT_SOURCE_DIR}/${page}' > '${compressed}'"
                     DEPENDS ${PROJECT_SOURCE_DIR}/${page} VERBATIM)
  list(APPEND compressed_pages ${compressed})
  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
          COMPONENT ${DSPASS_MAN_COMPONENT_${section}})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${compressed_pages})

# The C++ runtime that a static library of ours brings to a program: what the C++ compiler links
# beyond what the C compiler does (libstdc++ and libm with GCC).
set(DSPASS_CXX_RUNTIME)
foreach(lib ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
  if(NOT lib IN_LIST CMAKE_C_IMPLICIT_LINK_LIBRARIES AND NOT lib IN_LIST DSPASS_CXX_RUNTIME)
    list(APPEND DSPASS_CXX_RUNTIME ${lib})
  endif()
endforeach()

# The library: the client and the machine model beneath it, both static. A C program links with the C
# compiler, which leaves the C++ runtime out; the installed target names it for such a program.
foreach(lib ${DSPASS_CXX_RUNTIME})
  target_link_libraries(dsplatform INTERFACE $<INSTALL_INTERFACE:$<$<LINK_LANGUAGE:C>:${lib}>>)
endforeach()
install(DIRECTORY include/ DESTINATION ${DSPASS_INSTALL_INCLUDEDIR} COMPONENT development FILES_MATCHING PATTERN "*.h")
install(TARGETS dsclient dsdirectory_algorithms dsplatform EXPORT dsclientTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        INCLUDES DESTINATION ${DSPASS_INSTALL_INCLUDEDIR})
install(EXPORT dsclientTargets NAMESPACE dsclient:: DESTINATION ${DSPASS_INSTALL_CMAKEDIR} COMPONENT development)
# The shared library, libdsclient.so.N, which pkg-config names; the CMake package names the static one.
if(TARGET dsclient_shared)
  install(TARGETS dsclient_shared LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
          NAMELINK_COMPONENT development)
endif()
configure_package_config_file(cmake/dsclientConfig.cmake.in ${PROJECT_BINARY_DIR}/dsclientConfig.cmake
                              INSTALL_DESTINATION ${DSPASS_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/dsclientConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/dsclientConfig.cmake ${PROJECT_BINARY_DIR}/dsclientConfigVersion.cmake
        DESTINATION ${DSPASS_INSTALL_CMAKEDIR} COMPONENT development)

# pkg-config: the prefix is found from the file's own place; Libs names the C++ runtime too.
list(TRANSFORM DSPASS_CXX_RUNTIME PREPEND "-l" OUTPUT_VARIABLE DSPASS_PC_RUNTIME)
list(JOIN DSPASS_PC_RUNTIME " " DSPASS_PC_RUNTIME)
set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE ${pc_dir})
  set(DSPASS_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  file(RELATIVE_PATH to_prefix /root/${pc_dir} /root)
  string(REGEX REPLACE "/$" "" to_prefix ${to_prefix})
  set(DSPASS_PC_PREFIX "\${pcfiledir}/${to_prefix}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE ${CMAKE_INSTALL_${dir}})
    set(DSPASS_PC_${dir} ${CMAKE_INSTALL_${dir}})
  else()
    set(DSPASS_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(cmake/dsclient.pc.in ${PROJECT_BINARY_DIR}/dsclient.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/dsclient.pc DESTINATION ${pc_dir} COMPONENT development)
