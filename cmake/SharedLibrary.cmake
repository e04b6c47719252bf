# libdsclient.so.N: the client, the algorithms and the machine model beneath them in one shared library
# that exports the public API and nothing else: every function and variable the headers under include/
# declare. The rest (the far heap's farmalloc, the toolkit, every C++ name) stays inside, so that it
# cannot clash with a name of the program that loads it. Built from the installed static libraries,
# which are position-independent for it. Sanitizer builds leave it out: their runtimes are the program's.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  return()
endif()
set(DSPASS_SOVERSION ${PROJECT_VERSION_MAJOR})

# The public names, read from the headers as the C compiler sees them.
execute_process(COMMAND ${CMAKE_C_COMPILER} -E -P -xc -I${PROJECT_SOURCE_DIR}/include
                        ${PROJECT_SOURCE_DIR}/include/dsclient.h
                OUTPUT_VARIABLE public_text RESULT_VARIABLE public_status)
if(NOT public_status EQUAL 0)
  message(FATAL_ERROR "cannot read the public headers for the shared library's exports")
endif()
string(REGEX REPLACE "(^|\n)#[^\n]*" "\\1" public_text "${public_text}")  # pragmas
string(REGEX REPLACE "[\r\n]+" " " public_text "${public_text}")
string(REPLACE ";" "\n" public_text "${public_text}")
string(REPLACE "{" "\n" public_text "${public_text}")
string(REPLACE "}" "\n" public_text "${public_text}")
set(public_names)
string(REGEX MATCHALL "[^\n]+" declarations "${public_text}")
foreach(declaration IN LISTS declarations)
  if(declaration MATCHES "typedef")
    continue()
  endif()
  if(declaration MATCHES "([A-Za-z_][A-Za-z0-9_]*)[ ]*\\(" )
    list(APPEND public_names ${CMAKE_MATCH_1})
  elseif(declaration MATCHES "^[ ]*extern[ ].*[ *]([A-Za-z_][A-Za-z0-9_]*)[ ]*(\\[[^]]*\\])?[ ]*$")
    list(APPEND public_names ${CMAKE_MATCH_1})
  endif()
endforeach()
list(REMOVE_DUPLICATES public_names)
list(SORT public_names)
list(JOIN public_names ";\n    " exported)
set(DSPASS_VERSION_SCRIPT ${PROJECT_BINARY_DIR}/dsclient.map)
file(CONFIGURE OUTPUT ${DSPASS_VERSION_SCRIPT} CONTENT "{\n  global:\n    ${exported};\n  local: *;\n};\n")
set(DSPASS_PUBLIC_NAMES ${public_names} CACHE INTERNAL "the names libdsclient.so exports")
list(JOIN public_names "\n" exports)
file(WRITE ${PROJECT_BINARY_DIR}/dsclient.exports "${exports}\n")

# The library has no source of its own: everything comes from the archives.
file(WRITE ${PROJECT_BINARY_DIR}/dsclient_shared.c "/* libdsclient.so is made of the installed static libraries. */\n")
add_library(dsclient_shared SHARED ${PROJECT_BINARY_DIR}/dsclient_shared.c)
target_link_libraries(dsclient_shared PRIVATE -Wl,--whole-archive $<TARGET_FILE:dsclient>
  $<TARGET_FILE:dsdirectory_algorithms> $<TARGET_FILE:dsplatform> -Wl,--no-whole-archive)
add_dependencies(dsclient_shared dsclient dsdirectory_algorithms dsplatform)
target_link_options(dsclient_shared PRIVATE -Wl,--version-script=${DSPASS_VERSION_SCRIPT} -Wl,--no-undefined)
set_target_properties(dsclient_shared PROPERTIES OUTPUT_NAME dsclient VERSION ${PROJECT_VERSION}
                                                 SOVERSION ${DSPASS_SOVERSION} LINK_DEPENDS ${DSPASS_VERSION_SCRIPT}
                                                 LINKER_LANGUAGE CXX)
