# How the tree is compiled and linked, chosen for build time: scripts/test
# builds it three times (normal; ASan+UBSan with the fuzz targets; TSan),
# and CI may run it on two cores with an empty compiler cache.

option(VYR_UNITY "Compile the files of each library and test program together" ON)
set(VYR_UNITY_BATCH 8 CACHE STRING "Most files compiled as one unit")
# In a batch every file but the generated one counts as included, so g++
# takes a test fixture of an anonymous namespace, used as the base of its
# tests, for a header's type that other units would see differently.
if(VYR_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
endif()

# lld links in a fraction of the time GNU ld takes; it is used where the
# distribution's package is installed (scripts/install-deps installs it).
find_program(VYR_LLD ld.lld)
if(VYR_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# The sanitizer builds keep line tables only: enough for every stack trace
# and report to name functions, files and lines, at a fraction of the cost
# of full debug information. They optimise at the level the sanitizers are
# documented with (-O1), which compiles in two thirds of the time of -O2;
# small functions are still inlined (free at compile time) so that the
# instrumented tests do not slow down on every accessor call. The fuzz
# targets share the ASan+UBSan build and its level.
if(VYR_SANITIZE OR VYR_TSAN)
  add_compile_options(-g1 -O1)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-finline-small-functions)
  endif()
endif()

# Test programs, test doubles and benchmarks keep full debug information
# (types, variables, lines) but skip GCC's variable-tracking-assignments
# pass, which alone took a third of the compile time of an optimised test
# file (the doubles and benchmarks are still optimised):
# a debugger then places an optimised variable less precisely. The code
# generated is the same, so no test or benchmark measures anything else.
# The program's own packages keep the full pass.
set(VYR_TEST_COMPILE_OPTIONS $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-fno-var-tracking-assignments>)

# The test programs themselves (tests/, not the doubles under testkit/ nor
# the benchmarks) are compiled without optimisation: they are mostly
# assertions and set-up, the work they check runs in the packages above,
# built as they ship, and the optimiser was over a third of their compile
# time (more than half under the sanitizers, which still instrument them).
set(VYR_TEST_PROGRAM_OPTIONS -O0)

# Under the sanitizers the test doubles (testkit/) are not optimised either:
# at -O1 with the instrumentation their Beast WebSocket servers cost about
# 100 CPU-s a file, at -O0 half that, and they carry only what the tests
# send them. The normal build keeps them optimised for the benchmarks.
if(VYR_SANITIZE OR VYR_TSAN)
  set(VYR_TEST_DOUBLE_OPTIONS -O0)
endif()
