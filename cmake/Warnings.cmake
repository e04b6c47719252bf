# Warnings as errors are the project's own rule, turned on by its presets and so in CI; a plain build
# with another compiler or optimisation level shows its warnings and goes on.
option(DSPASS_WARNINGS_AS_ERRORS "Treat compiler warnings as errors (the presets turn it on)" OFF)

function(dspass_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(DSPASS_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
