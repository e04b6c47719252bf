# Test switches (a failing allocation on demand, a fixed random source, a fresh machine, a change held
# inside its transaction, ...) exist only in test builds. A source that holds one keeps it between
# `#if DSPASS_TEST_SWITCHES` and `#endif`, declaration and definition alike, so that product code that
# calls a switch does not compile.
#
# The installed targets never carry them. With the option on, a library that holds switches, or links
# one that does, has a second build, <name>_testing, which only tests, benchmarks, fuzz targets and tools
# link: the same objects (compiled once) beside its switched sources compiled again with the switches
# on, and linking the _testing builds of what it links. Off (the default of a Release build), there are
# no _testing builds, and so no tests.
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT (DSPASS_TESTS OR DSPASS_BENCH OR DSPASS_FUZZ))
  set(dspass_switches_default OFF)
else()
  set(dspass_switches_default ON)
endif()
option(DSPASS_TEST_SWITCHES "Build the _testing libraries, with the test switches, for tests and tools"
       ${dspass_switches_default})
if((DSPASS_TESTS OR DSPASS_BENCH OR DSPASS_FUZZ) AND NOT DSPASS_TEST_SWITCHES)
  message(FATAL_ERROR "the tests, benchmarks and fuzz targets need DSPASS_TEST_SWITCHES=ON")
endif()

# The _testing name of each item of a link list whose target has one.
function(dspass_testing_links out)
  set(result)
  foreach(item IN LISTS ARGN)
    set(linked ${item})
    if(item MATCHES "^\\$<LINK_ONLY:([A-Za-z0-9_:]+)>$")
      set(linked ${CMAKE_MATCH_1})
    endif()
    if(NOT linked STREQUAL item AND TARGET ${linked}_testing)
      list(APPEND result "$<LINK_ONLY:${linked}_testing>")
    elseif(TARGET ${item}_testing)
      list(APPEND result ${item}_testing)
    else()
      list(APPEND result ${item})
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# dspass_test_variant(<static library> [SWITCHED <source>...])
# Call it once the library has all its sources and links; SWITCHED names (from the project root) the
# sources that hold switches. Makes <library>_testing as above; the library itself stays as it was.
function(dspass_test_variant target)
  cmake_parse_arguments(arg "" "" "SWITCHED" ${ARGN})
  if(NOT DSPASS_TEST_SWITCHES)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(switched)
  foreach(file IN LISTS arg_SWITCHED)
    list(APPEND switched ${PROJECT_SOURCE_DIR}/${file})
  endforeach()
  set(common)
  foreach(file IN LISTS sources)
    cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE file)
    if(NOT file IN_LIST switched)
      list(APPEND common ${file})
    endif()
  endforeach()
  foreach(file IN LISTS switched)
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "${target}: the switched source ${file} does not exist")
    endif()
  endforeach()

  # The objects both builds share, compiled as the library compiles them.
  add_library(${target}_common OBJECT ${common})
  add_library(${target}_testing STATIC $<TARGET_OBJECTS:${target}_common> ${switched})
  set_property(TARGET ${target} PROPERTY SOURCES $<TARGET_OBJECTS:${target}_common> ${switched})
  foreach(property INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FEATURES
                   INTERFACE_INCLUDE_DIRECTORIES INTERFACE_COMPILE_DEFINITIONS INTERFACE_COMPILE_OPTIONS
                   INTERFACE_SYSTEM_INCLUDE_DIRECTORIES INTERFACE_LINK_OPTIONS)
    get_target_property(value ${target} ${property})
    if(value)
      set_property(TARGET ${target}_testing PROPERTY ${property} ${value})
      if(NOT property MATCHES "^INTERFACE_")
        set_property(TARGET ${target}_common PROPERTY ${property} ${value})
      endif()
    endif()
  endforeach()
  foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(value ${target} ${property})
    if(value)
      dspass_testing_links(mapped ${value})
      set_property(TARGET ${target}_testing PROPERTY ${property} ${mapped})
      if(property STREQUAL "LINK_LIBRARIES")
        set_property(TARGET ${target}_common PROPERTY ${property} ${value})
      endif()
    endif()
  endforeach()
  # Whatever includes a switch's declaration through the _testing build sees it.
  target_compile_definitions(${target}_testing PUBLIC DSPASS_TEST_SWITCHES=1)
  get_target_property(pic ${target} POSITION_INDEPENDENT_CODE)
  if(pic)
    set_target_properties(${target}_common ${target}_testing PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
endfunction()
