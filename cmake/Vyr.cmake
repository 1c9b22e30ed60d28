# Helpers shared by the package, test and benchmark folders.

function(vyr_add_subdirectories parent)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${PROJECT_SOURCE_DIR}/${parent} ${PROJECT_SOURCE_DIR}/${parent}/*)
  list(SORT children)
  foreach(child ${children})
    if(EXISTS ${PROJECT_SOURCE_DIR}/${parent}/${child}/CMakeLists.txt)
      add_subdirectory(${parent}/${child})
    endif()
  endforeach()
endfunction()

# vyr_unity(<target> [file...])
# Compiles the target's files together in batches (cmake/Build.cmake); the
# files named are compiled on their own because a name in their anonymous
# namespace, or a system header's macro (X11's), clashes with a sibling's.
function(vyr_unity target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${VYR_UNITY} UNITY_BUILD_BATCH_SIZE ${VYR_UNITY_BATCH})
  foreach(f ${ARGN})
    if(NOT IS_ABSOLUTE ${f})
      set(f ${CMAKE_CURRENT_SOURCE_DIR}/${f})
    endif()
    set_source_files_properties(${f} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

# vyr_package(<name> SOURCES ... [DEPS ...] [APART file...])
# One static library per package folder; includes are rooted at src/ so a
# header is named "<package>/<file>.hpp". APART as for vyr_unity.
function(vyr_package name)
  cmake_parse_arguments(P "" "" "SOURCES;DEPS;APART" ${ARGN})
  if(NOT P_SOURCES)
    file(GLOB P_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  endif()
  add_library(${name} STATIC ${P_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${P_DEPS} Threads::Threads)
  vyr_unity(${name} ${P_APART})
endfunction()

# vyr_add_test(<name> SHARDS <n> COST <s> COMMAND ...)
# Registers a test program with CTest, split into n shards where n > 1
# ("<name>-1of3" ...): each shard runs every n-th of the program's tests
# (GoogleTest's GTEST_TOTAL_SHARDS / GTEST_SHARD_INDEX), so one long program
# no longer holds a parallel stage open after everything else has finished.
# COST is about what the whole program takes in seconds; CTest starts the
# costliest tests first, where it would otherwise start them in the order
# they were declared, a long one possibly last. Sets VYR_TESTS in the
# caller to the names registered, for their properties.
function(vyr_add_test name)
  cmake_parse_arguments(A "" "SHARDS;COST" "COMMAND" ${ARGN})
  if(NOT A_SHARDS)
    set(A_SHARDS 1)
  endif()
  set(names)
  if(A_SHARDS GREATER 1)
    math(EXPR last "${A_SHARDS} - 1")
    foreach(i RANGE ${last})
      math(EXPR k "${i} + 1")
      set(t ${name}-${k}of${A_SHARDS})
      add_test(NAME ${t} COMMAND ${A_COMMAND})
      set_tests_properties(${t} PROPERTIES ENVIRONMENT_MODIFICATION
        "GTEST_TOTAL_SHARDS=set:${A_SHARDS};GTEST_SHARD_INDEX=set:${i}")
      list(APPEND names ${t})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${A_COMMAND})
    set(names ${name})
  endif()
  if(A_COST)
    math(EXPR cost "${A_COST} / ${A_SHARDS}")
    set_tests_properties(${names} PROPERTIES COST ${cost})
  endif()
  set(VYR_TESTS ${names} PARENT_SCOPE)
endfunction()

# vyr_test(<name> SOURCES ... DEPS ... [GUI] [NETNS] [SANITIZE] [TSAN] [TIMEOUT s] [LABELS ...]
#          [APART file...] [SHARDS n] [COST s])
# GUI tests run on a private X display (scripts/with-display); NETNS tests
# run in a network namespace of their own with only loopback up (programs
# whose real network code runs, such as the Home's LAN scan, where nothing
# may leave the machine); SANITIZE and TSAN mark tests that the sanitizer
# builds of scripts/test run as well.
# SHARDS and COST as for vyr_add_test.
# The files of a test program are compiled together (cmake/Build.cmake);
# APART names those compiled on their own because a name in their anonymous
# namespace, or a system header they include, clashes with a sibling's.
function(vyr_test name)
  cmake_parse_arguments(T "GUI;NETNS;SANITIZE;TSAN" "TIMEOUT;SHARDS;COST" "SOURCES;DEPS;LABELS;APART" ${ARGN})
  if(NOT T_SOURCES)
    file(GLOB T_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock vyr_test_main Threads::Threads)
  # The files of one test program share most of their headers: compiled
  # together, each header is read once per batch instead of once per file.
  vyr_unity(${name} ${T_APART})
  set(labels ${T_LABELS})
  if(T_SANITIZE)
    list(APPEND labels sanitize)
    set_property(GLOBAL APPEND PROPERTY VYR_SANITIZE_TESTS ${name})
  endif()
  if(T_TSAN)
    list(APPEND labels tsan)
    set_property(GLOBAL APPEND PROPERTY VYR_TSAN_TESTS ${name})
  endif()
  if(T_GUI)
    list(APPEND labels gui)
    set(command ${PROJECT_SOURCE_DIR}/scripts/with-display $<TARGET_FILE:${name}>)
  else()
    set(command ${name})
  endif()
  if(T_NETNS)
    if(NOT T_GUI)
      set(command $<TARGET_FILE:${name}>)
    endif()
    list(JOIN command " " joined)
    set(command unshare -n sh -c "ip link set lo up && exec ${joined}")
  endif()
  vyr_add_test(${name} SHARDS "${T_SHARDS}" COST "${T_COST}" COMMAND ${command})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${VYR_TESTS} PROPERTIES LABELS "${labels}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "VYR_SOURCE_DIR=${PROJECT_SOURCE_DIR};VYR_BUILD_DIR=${PROJECT_BINARY_DIR}")
endfunction()

# vyr_bench(<name> SOURCES ... DEPS ...)
function(vyr_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT TARGET benchmark::benchmark)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${B_DEPS} benchmark::benchmark Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY VYR_BENCHES ${name})
endfunction()

# vyr_fuzz(<name> SOURCES ... DEPS ...)
# A libFuzzer target. Its seed corpus is fuzz/corpus/<name>/ and the inputs
# that once broke something are in fuzz/regress/<name>/; the smoke test runs
# the target briefly over both, writing what it finds to the build folder so
# the repository's corpus only changes on purpose.
function(vyr_fuzz name)
  cmake_parse_arguments(F "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${F_DEPS} Threads::Threads)
  target_compile_options(${name} PRIVATE ${VYR_COVERAGE_OPTIONS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(work ${PROJECT_BINARY_DIR}/fuzz-work/${name})
  set(dirs ${work})
  foreach(d corpus regress)
    if(EXISTS ${PROJECT_SOURCE_DIR}/fuzz/${d}/${name})
      list(APPEND dirs ${PROJECT_SOURCE_DIR}/fuzz/${d}/${name})
    endif()
  endforeach()
  file(MAKE_DIRECTORY ${work})
  add_test(NAME ${name} COMMAND ${name} -max_total_time=5 -rss_limit_mb=512 -malloc_limit_mb=512
    -timeout=10 -print_final_stats=1 -artifact_prefix=${work}/ ${dirs})
  # A small quarantine: ASan's default keeps 256 MiB of freed memory, which
  # alone would crowd the 512 MiB limit the targets run under.
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 120
    ENVIRONMENT "ASAN_OPTIONS=quarantine_size_mb=16:detect_leaks=1")
  set_property(GLOBAL APPEND PROPERTY VYR_FUZZERS ${name})
endfunction()

# Aggregate targets: the sanitizer builds only compile what they run.
function(vyr_finish)
  get_property(san GLOBAL PROPERTY VYR_SANITIZE_TESTS)
  get_property(tsan GLOBAL PROPERTY VYR_TSAN_TESTS)
  get_property(benches GLOBAL PROPERTY VYR_BENCHES)
  add_custom_target(sanitize_tests)
  if(san)
    add_dependencies(sanitize_tests ${san})
  endif()
  add_custom_target(tsan_tests)
  if(tsan)
    add_dependencies(tsan_tests ${tsan})
  endif()
  get_property(fuzzers GLOBAL PROPERTY VYR_FUZZERS)
  add_custom_target(fuzzers)
  if(fuzzers)
    add_dependencies(fuzzers ${fuzzers})
  endif()
  add_custom_target(benches)
  if(benches)
    add_dependencies(benches ${benches})
  endif()
endfunction()
