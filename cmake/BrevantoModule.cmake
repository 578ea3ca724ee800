# One call per module:
#
#   brevanto_module(<name>
#     SOURCES src/a.cpp ...          implementation files (none: header-only module)
#     DEPS    bv::other Boost::url   public dependencies
#     TESTS   tests/a_test.cpp ...   GoogleTest sources, built into one <name>_tests binary
#     TEST_DEPS bv::test-support     extra dependencies of the tests
#     TEST_PROPERTIES TIMEOUT 600    extra CTest properties of every test in the binary (each already has a
#                                    cache folder of its own: brevanto_test_cache below)
#     REALTIME_TESTS "Pulse*.*"      a gtest filter of the binary's tests that play and capture sound in
#                                    real time: each takes four of ctest's slots (BREVANTO_REALTIME_TEST_SLOTS),
#                                    so that a machine busy with other tests leaves room for the sound server)
#
# The module's public headers live in include/<name>/ and are the only ones other modules see.
# The target is bv_<name> with the alias bv::<name>.
#
# BREVANTO_WARNINGS are the compile options of every target of our own code (third_party and generated
# sources take none). They make warnings errors (BREVANTO_WERROR, on by default and in CI), so that a new
# warning fails the build where it is written; -DBREVANTO_WERROR=OFF shows them as warnings.
option(BREVANTO_WERROR "Make warnings in the project's own code errors" ON)
set(BREVANTO_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(BREVANTO_WERROR)
  list(APPEND BREVANTO_WARNINGS -Werror)
endif()
# The ctest slots a test that plays and captures sound in real time takes (PROCESSORS): the slots it
# leaves idle are the sound server's room on a machine busy with other tests.
set(BREVANTO_REALTIME_TEST_SLOTS 4)

# brevanto_test_cache(<variable> <test binary>): the CTest property that gives a test binary a cache
# folder of its own in the build tree (XDG_CACHE_HOME), so that what its tests put there (the sync
# extension's file, downloaded updates) never goes into the user's cache nor into another build's.
function(brevanto_test_cache variable binary)
  set(${variable} ENVIRONMENT_MODIFICATION "XDG_CACHE_HOME=set:${CMAKE_BINARY_DIR}/test-cache/${binary}" PARENT_SCOPE)
endfunction()

function(brevanto_module name)
  cmake_parse_arguments(ARG "" "REALTIME_TESTS" "SOURCES;DEPS;TESTS;TEST_DEPS;TEST_PROPERTIES" ${ARGN})
  set(target bv_${name})
  if(ARG_SOURCES)
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                         PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    target_compile_options(${target} PRIVATE ${BREVANTO_WARNINGS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  add_library(bv::${name} ALIAS ${target})

  if(ARG_TESTS)
    set(test_target ${name}_tests)
    add_executable(${test_target} ${ARG_TESTS})
    target_include_directories(${test_target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${test_target} PRIVATE ${target} ${ARG_TEST_DEPS} GTest::gmock GTest::gtest_main)
    target_compile_options(${test_target} PRIVATE ${BREVANTO_WARNINGS})
    brevanto_test_cache(cache ${test_target})
    if(ARG_REALTIME_TESTS)
      gtest_discover_tests(${test_target} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${ARG_REALTIME_TESTS}"
                           PROPERTIES LABELS ${name} ${cache} ${ARG_TEST_PROPERTIES})
      gtest_discover_tests(${test_target} DISCOVERY_TIMEOUT 60 TEST_FILTER "${ARG_REALTIME_TESTS}"
                           PROPERTIES LABELS ${name} PROCESSORS ${BREVANTO_REALTIME_TEST_SLOTS} ${cache} ${ARG_TEST_PROPERTIES})
    else()
      gtest_discover_tests(${test_target} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${name} ${cache} ${ARG_TEST_PROPERTIES})
    endif()
  endif()
endfunction()

# A benchmark binary under bench/, built with the tree and never run by the tests.
function(brevanto_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  target_compile_options(${name} PRIVATE ${BREVANTO_WARNINGS})
endfunction()

# brevanto_path_definitions(<source> NAME="<path>"...): definitions whose value is a path of the checkout
# or of the build, given to the one source that reads them instead of its whole target, so that only
# that object misses the compiler cache in another checkout (cmake/BrevantoCompilerCache.cmake).
function(brevanto_path_definitions source)
  set_property(SOURCE ${source} APPEND PROPERTY COMPILE_DEFINITIONS ${ARGN})
endfunction()

# brevanto_std_regex_sources(<source>...): our sources that compile a std::regex. libstdc++ 12's <regex>
# moves a state of its automaton that GCC then takes for uninitialised where the sanitizer build inlines
# it (bits/regex_automaton.h, not our code); that one warning is off for these files in that build.
function(brevanto_std_regex_sources)
  if(BREVANTO_SANITIZE)
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS -Wno-maybe-uninitialized)
  endif()
endfunction()
