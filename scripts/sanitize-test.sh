#!/usr/bin/env bash
# Builds the tree with AddressSanitizer and UndefinedBehaviorSanitizer in its own build directory and
# runs the unit and process tests there (the end-to-end tests in Chromium run in the normal build).
# Any sanitizer finding fails the run: ASan and UBSan stop the test at the first one, LeakSanitizer
# reports leaks at exit. Leaks inside third-party libraries' global state are suppressed
# (scripts/lsan.supp); ours are not.
#
#   scripts/sanitize-test.sh            # build-asan, every core
#   JOBS=4 scripts/sanitize-test.sh -R db-plugin   # extra arguments go to ctest
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build_dir=${SANITIZE_BUILD_DIR:-build-asan}
jobs=${JOBS:-$(nproc)}

# The build has to fit a CI machine's disk after the normal build:
# - line tables only (-g1), enough for the sanitizers' stack traces, compressed (-gz);
# - relative relocations packed (about a third of each instrumented binary otherwise), which needs
#   ld.bfd (BREVANTO_MOLD=OFF; see CMakeLists.txt);
# - thin archives, which name the objects instead of copying them;
# - no benchmarks, no end-to-end tests and nothing only they run (the sync relay's executable): none
#   of them runs here.
# It shares the compiler cache with every other build (cmake/BrevantoCompilerCache.cmake).
timed=(bash "$root/scripts/timed.sh")
"${timed[@]}" sanitizer-configure cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBREVANTO_SANITIZE=ON -DBREVANTO_BENCHMARKS=OFF -DBREVANTO_END_TO_END_TESTS=OFF -DBREVANTO_MOLD=OFF \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -gz -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -gz -DNDEBUG" \
  -DCMAKE_EXE_LINKER_FLAGS="-gz -Wl,-z,pack-relative-relocs" \
  -DCMAKE_C_ARCHIVE_CREATE="<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>" \
  -DCMAKE_C_ARCHIVE_APPEND="<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>" \
  -DCMAKE_CXX_ARCHIVE_CREATE="<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>" \
  -DCMAKE_CXX_ARCHIVE_APPEND="<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>"
"${timed[@]}" sanitizer-build cmake --build "$build_dir" --parallel "$jobs"

export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_init_order=1:check_initialization_order=1:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
cd "$build_dir"
"${timed[@]}" sanitizer-tests ctest --output-on-failure --parallel "$jobs" --timeout 900 --label-exclude e2e --output-log ctest.log "$@"
