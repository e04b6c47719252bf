# The hardening a distribution builds its packages with: the stack protector, the fortified C library
# calls and a read-only relocation table bound at start-up. Optimised builds only: the fortified calls
# need the optimiser, and the sanitizer and fuzz builds check more than they would.
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug" AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  add_compile_options(-fstack-protector-strong -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
