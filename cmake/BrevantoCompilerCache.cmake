# The compiler cache (ccache), shared by every checkout on the machine: CI builds a fresh clone in
# another folder right after the developer's own builds, and reuses what they compiled.
#
# - base_dir is the checkout, so ccache turns the absolute paths under it (sources, -I) into paths
#   relative to the build folder before it hashes the command;
# - the debug information names the checkout "." (-fdebug-prefix-map), which also keeps the build
#   folder out of the hash;
# - a definition whose value is a path of the checkout or of the build goes on the one source file
#   that reads it (set_property(SOURCE ...)), never on a whole target: each object whose command
#   names such a path misses the cache in any other checkout.
# - the cache holds a normal and a sanitizer build at once, several times over (about 1 GB the pair;
#   BREVANTO_CCACHE_SIZE); a larger size the user set in ccache's own configuration is kept.
find_program(CCACHE_PROGRAM ccache)
set(BREVANTO_CCACHE_SIZE 8 CACHE STRING "Smallest ccache size, in GB, that the build asks for")
if(CCACHE_PROGRAM)
  set(launcher env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR})
  execute_process(COMMAND ${CCACHE_PROGRAM} --get-config max_size OUTPUT_VARIABLE configured_size
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  # ccache prints sizes such as "5.0G", "500.0M" or "0" (unlimited).
  if(configured_size MATCHES "^([0-9.]+)([kKMGT]?)i?B?$")
    set(number ${CMAKE_MATCH_1})
    set(unit ${CMAKE_MATCH_2})
    string(REGEX REPLACE "\\..*" "" number "${number}")
    if(NOT number EQUAL 0 AND (NOT unit MATCHES "^[GT]$" OR (unit STREQUAL "G" AND number LESS BREVANTO_CCACHE_SIZE)))
      list(APPEND launcher CCACHE_MAXSIZE=${BREVANTO_CCACHE_SIZE}G)
    endif()
  endif()
  list(APPEND launcher ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
  add_compile_options(-fdebug-prefix-map=${CMAKE_SOURCE_DIR}=.)
endif()
