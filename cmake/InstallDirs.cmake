# The install layout, settled before any folder reads it: libraries go into the multiarch directory,
# lib/<triplet>, where the system has one, as a distribution's packages put them.
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR})
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "object code libraries (lib/<triplet>)")
endif()
include(GNUInstallDirs)
