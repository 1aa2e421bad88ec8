# Helpers shared by every folder.

# Each library sees only its own headers and those of the libraries it links:
# its include folder holds one link, named as the folder is named from the
# source root ("tables", "history"), to the library's own folder. A header
# included against the layers is then not found, and the build says so.
# svcdesk_include_root(<var> <name> <source folder>): makes that folder.
function(svcdesk_include_root var name dir)
  set(root ${PROJECT_BINARY_DIR}/include/${name})
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
  get_filename_component(parent ${root}/${rel} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT IS_SYMLINK ${root}/${rel})
    file(CREATE_LINK ${dir} ${root}/${rel} SYMBOLIC)
  endif()
  set(${var} ${root} PARENT_SCOPE)
endfunction()

# svcdesk_library(<name> [QT] [DEPS libs...]): a static library of every *.cpp
# in the calling folder (an interface library while the folder has no sources
# yet). Only a library marked QT may use Qt; the core libraries know nothing of it.
function(svcdesk_library name)
  cmake_parse_arguments(A "QT" "" "DEPS" ${ARGN})
  if(NOT A_QT AND "${A_DEPS}" MATCHES "Qt6::")
    message(FATAL_ERROR "${name} links Qt but is not marked QT: the core libraries build without it")
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  # Program entry points (main.cpp, *_main.cpp) belong to executables, not the library.
  list(FILTER srcs EXCLUDE REGEX "(^|/)([a-z_]*_)?main\\.cpp$")
  svcdesk_include_root(inc ${name} ${CMAKE_CURRENT_SOURCE_DIR})
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${inc})
    target_link_libraries(${name} PUBLIC ${A_DEPS})
    target_compile_options(${name} PRIVATE ${SVCDESK_FUZZ_COVERAGE})
    if(NOT A_QT)
      set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTORCC OFF)
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${inc})
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
endfunction()

# Under AddressSanitizer every test program runs through lsan-retry, which runs a
# program once more when LeakSanitizer's own tracer crashed after every test had
# passed (and only then).
set(SVCDESK_TEST_LAUNCHER "")
if(SVCDESK_SANITIZE STREQUAL "address")
  set(SVCDESK_TEST_LAUNCHER ${PROJECT_SOURCE_DIR}/cmake/lsan-retry)
endif()

# svcdesk_test(<name> [THREADED] [QT] [SHARDS n] LIBS libs... [SOURCES files...]):
# one gtest executable from every *.cpp of the calling folder (or the SOURCES
# given), with the shared helpers of tests/support.
# THREADED tests also run under ThreadSanitizer.
# SHARDS n: ctest runs the program as n tests <name>_1..<name>_n, each a share
# of its cases (gtest's sharding), so a long program that mostly waits on its
# servers and timers does not hold one ctest job for the whole run.
set_property(GLOBAL PROPERTY SVCDESK_THREADED_TESTS "")
function(svcdesk_test name)
  cmake_parse_arguments(A "THREADED;QT" "TIMEOUT;SHARDS" "LIBS;SOURCES" ${ARGN})
  if(A_SOURCES)
    set(srcs ${A_SOURCES})
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  svcdesk_include_root(tests_inc tests ${PROJECT_SOURCE_DIR}/tests)
  target_include_directories(${name} PRIVATE ${tests_inc})
  target_link_libraries(${name} PRIVATE ${A_LIBS} test_support GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE SVCDESK_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data"
                                             SVCDESK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             SVCDESK_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(NOT A_QT)
    set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTORCC OFF)
  endif()
  # Under a sanitizer the tests' own code is compiled without optimisation: the
  # code under test keeps the build's -O1, and a test source of assertion
  # macros compiles three to four times faster so.
  if(SVCDESK_SANITIZE)
    target_compile_options(${name} PRIVATE -O0)
  endif()
  if(NOT A_SHARDS)
    set(A_SHARDS 1)
  endif()
  set(tests "")
  if(A_SHARDS GREATER 1)
    foreach(i RANGE 1 ${A_SHARDS})
      list(APPEND tests ${name}_${i})
    endforeach()
  else()
    set(tests ${name})
  endif()
  foreach(t IN LISTS tests)
    add_test(NAME ${t} COMMAND ${SVCDESK_TEST_LAUNCHER} $<TARGET_FILE:${name}>)
  endforeach()
  set(labels unit)
  if(A_THREADED)
    list(APPEND labels threaded)
    set_property(GLOBAL APPEND PROPERTY SVCDESK_THREADED_TESTS ${name})
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set(env "QT_QPA_PLATFORM=offscreen;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  # Qt's libraries are not built with ThreadSanitizer: what they do inside
  # (their own threads, their event queue's locks) is left out, and the
  # hand-over of a queued call is suppressed (tests/tsan-qt.supp). Our code on
  # either side is still checked.
  if(A_QT AND SVCDESK_SANITIZE STREQUAL "thread")
    list(APPEND env "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1 suppressions=${PROJECT_SOURCE_DIR}/tests/tsan-qt.supp")
  endif()
  set(i 0)
  foreach(t IN LISTS tests)
    set(test_env "${env}")
    if(A_SHARDS GREATER 1)
      list(APPEND test_env "GTEST_TOTAL_SHARDS=${A_SHARDS}" "GTEST_SHARD_INDEX=${i}")
    endif()
    set_tests_properties(${t} PROPERTIES LABELS "${labels}" TIMEOUT ${A_TIMEOUT}
      ENVIRONMENT "${test_env}")
    math(EXPR i "${i} + 1")
  endforeach()
endfunction()

# svcdesk_fuzzer(<name> SOURCES files... LIBS libs... [ARGS flags...]): a libFuzzer
# target with its seed corpus in fuzz/corpus/<name>; ctest runs it for
# SVCDESK_FUZZ_SECONDS. ARGS are extra libFuzzer flags, kept in
# fuzz-args/<name> of the build folder for scripts/fuzz too.
function(svcdesk_fuzzer name)
  if(NOT SVCDESK_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "LIBS;SOURCES;ARGS" ${ARGN})
  list(JOIN A_ARGS " " args_text)
  file(WRITE ${PROJECT_BINARY_DIR}/fuzz-args/${name} "${args_text}\n")
  add_executable(${name} ${A_SOURCES})
  svcdesk_include_root(tests_inc tests ${PROJECT_SOURCE_DIR}/tests)
  target_include_directories(${name} PRIVATE ${tests_inc})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_compile_options(${name} PRIVATE ${SVCDESK_FUZZ_COVERAGE})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(seed ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  set(work ${PROJECT_BINARY_DIR}/fuzz-corpus/${name})
  file(MAKE_DIRECTORY ${work})
  add_test(NAME ${name} COMMAND ${SVCDESK_TEST_LAUNCHER} $<TARGET_FILE:${name}> -max_total_time=${SVCDESK_FUZZ_SECONDS} -rss_limit_mb=2048
                                 -timeout=10 -print_final_stats=1 ${A_ARGS} ${work} ${seed})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=1;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp")
endfunction()

# svcdesk_bench(<name> SOURCES files... LIBS libs...): a Google Benchmark program.
function(svcdesk_bench name)
  if(NOT benchmark_FOUND)
    return()
  endif()
  cmake_parse_arguments(A "" "" "LIBS;SOURCES" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  svcdesk_include_root(tests_inc tests ${PROJECT_SOURCE_DIR}/tests)
  target_include_directories(${name} PRIVATE ${tests_inc})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY SVCDESK_BENCHES ${name})
endfunction()
