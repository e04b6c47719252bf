# Each library compiles against an include root of its own that holds only what it may include, so
# that an include across a layer fails to compile instead of passing review. A root is a folder of the
# build tree holding links into the source tree: a file names a header by its path from the project
# root ("directory/far_block.h"), and the header is found only when the root shows that part.
#
# dspass_include_root(<variable> <name> <entry>...)
# Each entry is a folder or file of the tree (from the project root), shown under its own path, or
# SHOWN=PATH, shown as SHOWN. The root's folder goes into <variable>.
function(dspass_include_root out name)
  set(root ${PROJECT_BINARY_DIR}/include-roots/${name})
  # Links only: removing them leaves what they point at alone.
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  foreach(entry IN LISTS ARGN)
    if(entry MATCHES "^([^=]+)=(.+)$")
      set(shown ${CMAKE_MATCH_1})
      set(path ${CMAKE_MATCH_2})
    else()
      set(shown ${entry})
      set(path ${entry})
    endif()
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${path})
      message(FATAL_ERROR "include root ${name}: ${path} does not exist")
    endif()
    cmake_path(GET shown PARENT_PATH parent)
    file(MAKE_DIRECTORY ${root}/${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${path} ${root}/${shown} SYMBOLIC)
  endforeach()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# The roots of the layers (README, "Layout"). The public API, include/, is a root as it stands.
set(DSPASS_PUBLIC_ROOT ${PROJECT_SOURCE_DIR}/include)
# The DOS runtime a program on the workstation links: interrupts and far calls, the far heap, selectors.
dspass_include_root(DSPASS_RUNTIME_ROOT runtime runtime=platform/runtime)
# The machine model itself: dsplatform's own sources, and machine set-up for tests and tools; and the
# NCP header's constants, which the requester shares with the server.
dspass_include_root(DSPASS_PLATFORM_ROOT platform platform protocol)
# The client library's own sources.
dspass_include_root(DSPASS_CLIENT_ROOT client auth client directory locale)
# The directory's byte-level algorithms that the server shares with the client.
dspass_include_root(DSPASS_ALGORITHMS_ROOT algorithms auth/keyblob/mac.h auth/toolkit/rc2.h auth/toolkit/wipe.h)
# The commands.
dspass_include_root(DSPASS_COMMAND_ROOT command command)
# The directory server, and the NCP header's constants it shares with the requester.
dspass_include_root(DSPASS_SERVER_ROOT server server protocol)
