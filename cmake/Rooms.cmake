# Adds every subfolder of the current folder that has a CMakeLists.txt: each room keeps its own.
function(dspass_add_rooms)
  file(GLOB rooms LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(room ${rooms})
    if(IS_DIRECTORY ${room} AND EXISTS ${room}/CMakeLists.txt)
      add_subdirectory(${room})
    endif()
  endforeach()
endfunction()
