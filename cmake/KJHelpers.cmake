# Project-wide helpers shared by every component's CMakeLists.txt.

# Adds every folder below the given top folders that has a CMakeLists.txt, outermost first: a
# folder whose parent component already has one is left to that parent.
function(kj_add_component_dirs)
  set(added "")
  foreach(top IN LISTS ARGN)
    # Shallow folders first, so a component that owns its sub-folders is seen before them.
    foreach(pattern "" "*/" "*/*/" "*/*/*/")
      file(GLOB lists RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
           ${CMAKE_CURRENT_SOURCE_DIR}/${top}/${pattern}CMakeLists.txt)
      list(SORT lists)
      foreach(file IN LISTS lists)
        get_filename_component(dir ${file} DIRECTORY)
        set(covered FALSE)
        foreach(parent IN LISTS added)
          string(FIND "${dir}/" "${parent}/" pos)
          if(pos EQUAL 0)
            set(covered TRUE)
          endif()
        endforeach()
        if(NOT covered)
          list(APPEND added ${dir})
          add_subdirectory(${dir})
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()

# The test programs that run threads or talk over sockets: their tests carry the label "thread",
# and `make tsan` builds and runs them under ThreadSanitizer.
set(KJ_THREAD_TEST_PROGRAMS
    platform_win_tests platform_ui_tests platform_ui_web_tests platform_net_tests platform_sdk_tests kvx_common_tests
    kj_listener_tests kj_payments_tests kj_keyed_submit_tests sim_gateway_tests sim_tessaro_tests
    KVXSorlAgent_tests linkgate_tests wiredesk_tests unitfacts_tests kvxso_tests kvxso_driver_tests
    kvxco_tests kvxco_checkscan_tests posfc_core_tests)

# Every registered test has a time-out of its own, so that a test that hangs (a gate left held, a
# wait that never ends) fails by itself and the run goes on, instead of holding it for ctest's
# default. The rule: a few times the longest run of its kind beside 32 busy loops on 8 cores
# (where a test's work all CPU runs some six to ten times as long as on a quiet machine), and
# above the hang guard of the tests' waits (60 s, platform/win/testing/wait_for.h) with room for
# the tear-down that releases what a failed test holds. Each scales with the build's slowness
# (KJ_SLOW_BUILD_FACTOR, the kSlowBuildFactor of platform/win/testing/slow_build.h):
# - one GoogleTest test: KJ_TEST_TIMEOUT, 300 s. Most take well under a second; the longest
#   that wait on threads, processes or simulated devices took some 170 s beside 32 busy loops
#   at load about 80 (18 Dec 2026).
# - one GoogleTest test of a program that declares CPU_BOUND (kj_add_tests below; it holds
#   tests whose work is all CPU and long: a reader run over hundreds of drawn lines, a trainer
#   or table builder run again, a hundred thousand rows imported): KJ_CPU_TEST_TIMEOUT, 1,800 s.
#   The longest, a GlyphRead MICR reading test, takes 213 CPU-seconds and took 1,258 s at load
#   about 70; such tests ran past 600 s at load 80.
# - a whole program's date-shifted run: KJ_DATE_SHIFT_TIMEOUT, 3,000 s (kj_add_tests below);
#   the reconciliation's ran past 1,500 s at load 80.
# - any other registered command (script scenarios, fuzz replays, benchmark smoke runs, the
#   scripts' own tests): KJ_OTHER_TEST_TIMEOUT, 600 s, the build's default (written below into
#   DartConfiguration.tcl, where ctest reads the default of a test without a time-out of its
#   own; ctest's --timeout replaces it). A command that runs long on CPU (the money walk's
#   shards) sets KJ_CPU_TEST_TIMEOUT itself.
# test_timeouts_test checks that every GoogleTest test of the build carries its time-out.
if(KJ_TSAN)
  set(KJ_SLOW_BUILD_FACTOR 5)
else()
  set(KJ_SLOW_BUILD_FACTOR 1)
endif()
math(EXPR KJ_TEST_TIMEOUT "300 * ${KJ_SLOW_BUILD_FACTOR}")
math(EXPR KJ_CPU_TEST_TIMEOUT "1800 * ${KJ_SLOW_BUILD_FACTOR}")
math(EXPR KJ_DATE_SHIFT_TIMEOUT "3000 * ${KJ_SLOW_BUILD_FACTOR}")
math(EXPR KJ_OTHER_TEST_TIMEOUT "600 * ${KJ_SLOW_BUILD_FACTOR}")
file(WRITE ${CMAKE_BINARY_DIR}/DartConfiguration.tcl "TimeOut: ${KJ_OTHER_TEST_TIMEOUT}\n")

# Every test program runs with TMPDIR set to a folder of the build's own, made empty before the
# first of them (test kj_test_tmpdir_empty) and checked empty after the last (kj_test_tmpdir_left):
# a test that leaves a file behind, a company file with a card in it say, fails the run. Being
# below the build folder the path is longer than /tmp, so a test that puts a socket under TMPDIR
# finds out whether its path still fits the socket address.
set(KJ_TEST_TMPDIR ${CMAKE_BINARY_DIR}/test-tmp)
set(KJ_TEST_TMPDIR_PROPERTIES FIXTURES_REQUIRED kj_test_tmpdir
    ENVIRONMENT_MODIFICATION "TMPDIR=set:${KJ_TEST_TMPDIR}")
function(kj_add_test_tmpdir_fixture)
  # Every test program links this: the program's own runtime folder and data home, made before
  # anything else in it runs (cmake/test_private_folders.cpp), so test programs side by side
  # share no named object, claim, pipe or hive. A test program made without kj_add_tests links
  # it too.
  add_library(kj_test_private_folders OBJECT ${PROJECT_SOURCE_DIR}/cmake/test_private_folders.cpp)
  foreach(step empty left)
    set(arg ${step})
    if(step STREQUAL "left")
      set(arg check)
    endif()
    add_test(NAME kj_test_tmpdir_${step}
             COMMAND ${CMAKE_COMMAND} -DFOLDER=${KJ_TEST_TMPDIR} -DSTEP=${arg}
                     -P ${PROJECT_SOURCE_DIR}/cmake/test_tmpdir.cmake)
  endforeach()
  set_tests_properties(kj_test_tmpdir_empty PROPERTIES FIXTURES_SETUP kj_test_tmpdir)
  set_tests_properties(kj_test_tmpdir_left PROPERTIES FIXTURES_CLEANUP kj_test_tmpdir)
endfunction()

# kj_add_tests(<name> SOURCES ... LIBS ...): one GoogleTest program, registered with CTest.
function(kj_add_tests name)
  # DATE_SHIFT_SHARDS <n>: the date-shifted run (below) is cut into n processes, each running
  # every n-th test (GoogleTest's sharding), for a program too long to run whole in one.
  # CPU_BOUND: the program holds tests whose work is all CPU and long (KJ_CPU_TEST_TIMEOUT).
  cmake_parse_arguments(T "CPU_BOUND" "DATE_SHIFT_SHARDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} kj_test_private_folders GTest::gmock GTest::gtest_main
                        Threads::Threads)
  # A test program's own sources leave out the undefined-behaviour checks made at every pointer
  # use (null, alignment, dynamic type): they are a fifth of the sanitizer build's compile time
  # for test sources, where GoogleTest's expansions are most of the code. The libraries under
  # test keep every check, and ASan stays on everywhere.
  if(KJ_SANITIZE)
    target_compile_options(${name} PRIVATE -fno-sanitize=null,alignment,vptr)
  endif()
  # The properties go to set_tests_properties as name-value pairs: an empty value would drop out
  # of the list and shift every pair after it, so a label is named only where there is one.
  set(timeout ${KJ_TEST_TIMEOUT})
  if(T_CPU_BOUND)
    set(timeout ${KJ_CPU_TEST_TIMEOUT})
  endif()
  set(labels "")
  if(name IN_LIST KJ_THREAD_TEST_PROGRAMS)
    set(labels LABELS thread)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "KJ_TEST_BUILD_DIR=${CMAKE_BINARY_DIR}"
                                  ${KJ_TEST_TMPDIR_PROPERTIES} TIMEOUT ${timeout}
                                  ${labels})
  # The main program's tests fix the program's clock to a date of their own while simulators and
  # files carry the real one: each of these programs runs once more, whole, with the system date
  # moved into another year (scripts/date-shift-run), so a test that mixes the two fails at once.
  string(FIND "${CMAKE_CURRENT_SOURCE_DIR}/" "${PROJECT_SOURCE_DIR}/app/" in_app)
  if(in_app EQUAL 0 AND NOT KJ_TSAN)
    if(NOT T_DATE_SHIFT_SHARDS)
      set(T_DATE_SHIFT_SHARDS 1)
    endif()
    math(EXPR last "${T_DATE_SHIFT_SHARDS} - 1")
    foreach(shard RANGE ${last})
      set(test ${name}.date_shift)
      set(env "KJ_TEST_BUILD_DIR=${CMAKE_BINARY_DIR}")
      if(T_DATE_SHIFT_SHARDS GREATER 1)
        set(test ${name}.date_shift.${shard})
        list(APPEND env GTEST_TOTAL_SHARDS=${T_DATE_SHIFT_SHARDS} GTEST_SHARD_INDEX=${shard})
      endif()
      add_test(NAME ${test}
               COMMAND ${PROJECT_SOURCE_DIR}/scripts/date-shift-run $<TARGET_FILE:${name}>
                       --gtest_brief=1)
      # A whole program's tests one after another: on a loaded machine the largest (about a
      # hundred window tests) passes the 600 s of other commands, so it has a longer limit. Where
      # ctest has no times of an earlier run (a fresh build, CI, a soak's round) its COST starts
      # it before the single tests, which then fill the cores beside it instead of leaving it to
      # run alone at the end.
      set_tests_properties(${test} PROPERTIES TIMEOUT ${KJ_DATE_SHIFT_TIMEOUT} COST 1000 ENVIRONMENT "${env}"
                           ${KJ_TEST_TMPDIR_PROPERTIES} LABELS date)
    endforeach()
  endif()
endfunction()

# Parts of the main program register here; app/ links them all into KJ_ZiraviRirov.
function(kj_register_app_library name)
  set_property(GLOBAL APPEND PROPERTY KJ_APP_LIBRARIES ${name})
endfunction()

# kj_add_benchmark(<name> SOURCES ... LIBS ... [SMOKE <regex>]): a Google Benchmark program;
# `make bench` runs every one of them from the optimised build. The sanitizer build (the one CI
# runs) builds each too and runs it once as the test <name>.smoke, on its first case whose name
# matches SMOKE (default: its first case), so a benchmark that no longer builds or stops with an
# error fails CI (scripts/bench-smoke). SMOKE names the smallest case where the first is not.
function(kj_add_benchmark name)
  cmake_parse_arguments(B "" "SMOKE" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  if(KJ_SANITIZE)
    add_executable(${name} ${B_SOURCES})
    add_test(NAME ${name}.smoke
             COMMAND ${PROJECT_SOURCE_DIR}/scripts/bench-smoke $<TARGET_FILE:${name}> "${B_SMOKE}")
    set_tests_properties(${name}.smoke PROPERTIES ${KJ_TEST_TMPDIR_PROPERTIES} LABELS bench)
  else()
    # Outside the sanitizer build only `make bench` builds them.
    add_executable(${name} EXCLUDE_FROM_ALL ${B_SOURCES})
  endif()
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark_main Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY KJ_BENCHMARKS ${name})
endfunction()

# kj_add_fuzzer(<name> SOURCES ... LIBS ... [CORPUS <dir>] [FLAGS <libFuzzer flag>...]): a fuzz
# target defining LLVMFuzzerTestOneInput. With clang and KJ_FUZZ=ON it is a libFuzzer program
# (`make fuzz`, which passes it FLAGS, say -max_len=65536 for XML that must nest deeply);
# otherwise it links a replay driver and CTest runs the seed corpus plus a bounded number of
# deterministic mutations of it, so every build exercises the target under the sanitizers.
function(kj_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS;FLAGS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS} Threads::Threads)
  if(KJ_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    list(JOIN F_FLAGS " " flags)
    set_property(GLOBAL APPEND PROPERTY KJ_FUZZERS "${name}|${F_CORPUS}|${flags}")
  else()
    # The replay driver is compiled once for every target.
    if(NOT TARGET kj_fuzz_replay_main)
      add_library(kj_fuzz_replay_main STATIC ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
    endif()
    target_link_libraries(${name} PRIVATE kj_fuzz_replay_main)
    add_test(NAME ${name}.replay COMMAND ${name} ${F_CORPUS})
  endif()
endfunction()
