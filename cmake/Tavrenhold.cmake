# Project-wide helpers: warnings, sanitizers and the shapes of our targets.
include_guard(GLOBAL)

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
# Every GoogleTest program carries the CI rule of tests/support/ci (a skip
# fails under CI=true). It is linked whole: it registers itself and nothing
# calls into it.
set_property(TARGET GTest::gtest APPEND PROPERTY INTERFACE_LINK_LIBRARIES
             "$<LINK_LIBRARY:WHOLE_ARCHIVE,test_ci_skips>")

set(TAV_ROOT ${CMAKE_SOURCE_DIR})
# -Wnull-dereference is left out: at -O2 GCC 12 reports it inside libstdc++'s own
# stream buffers (istreambuf_iterator), where no null pointer is possible.
set(TAV_WARNINGS -Wall -Wextra -Wpedantic -Werror -Wshadow -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wconversion -Wsign-conversion
    -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
# No vptr check: JavaScriptCore (not instrumented) calls the program's own
# instrumented copies of inline std templates (shared_ptr's control block) on
# its objects, and the check then fails on a valid object whose type info
# lives in the library. It cannot be suppressed at run time without recovery.
set(TAV_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)

# tav_shared_dir(<var>): the shared folder with the test data, which is never
# copied into the repository: TAV_SHARED_DIR (given to CMake or set in the
# environment), else ../shared beside the project's root. Configuring fails
# when it is not there, except in a tree without tests, where <var> is empty.
function(tav_shared_dir out)
  if(TAV_SHARED_DIR)
    set(dir ${TAV_SHARED_DIR})
  elseif(DEFINED ENV{TAV_SHARED_DIR})
    set(dir $ENV{TAV_SHARED_DIR})
  else()
    get_filename_component(dir ${TAV_ROOT}/../shared ABSOLUTE)
  endif()
  if(NOT IS_DIRECTORY ${dir})
    string(CONCAT missing "The shared test data is missing: ${dir} is not a folder. Put the shared folder "
                "at ../shared beside the project's root, or name it in TAV_SHARED_DIR.")
    # A tree that runs no tests (the one `./dev run` builds) needs no test
    # data: what reads it is left out there, and says so.
    if(NOT TAV_TESTS)
      message(STATUS "${missing}")
      set(${out} "" PARENT_SCOPE)
      return()
    endif()
    message(FATAL_ERROR "${missing}")
  endif()
  set(${out} ${dir} PARENT_SCOPE)
endfunction()

# Adds every immediate subfolder of DIR that has a CMakeLists.txt.
function(tav_add_subdirectories dir)
  file(GLOB lists CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir}
       ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(list ${lists})
    get_filename_component(child ${list} DIRECTORY)
    add_subdirectory(${dir}/${child})
  endforeach()
endfunction()

# Our compile settings. NO_SANITIZE is for code loaded into processes we do
# not start ourselves (the WebKit web-process extension).
function(tav_configure target)
  cmake_parse_arguments(ARG "NO_SANITIZE" "" "" ${ARGN})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${TAV_ROOT})
    return()
  endif()
  target_include_directories(${target} PUBLIC ${TAV_ROOT})
  target_compile_options(${target} PRIVATE ${TAV_WARNINGS})
  if(TAV_SANITIZE AND NOT ARG_NO_SANITIZE)
    target_compile_options(${target} PRIVATE ${TAV_SANITIZER_FLAGS})
    target_link_options(${target} PUBLIC ${TAV_SANITIZER_FLAGS})
  endif()
endfunction()

# tav_library(name [INTERFACE] [NO_SANITIZE] SOURCES ... DEPS ...)
function(tav_library name)
  cmake_parse_arguments(ARG "INTERFACE;NO_SANITIZE;SHARED" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_INTERFACE)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    tav_configure(${name})
    return()
  endif()
  if(ARG_SHARED)
    add_library(${name} SHARED ${ARG_SOURCES})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
  endif()
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(ARG_NO_SANITIZE)
    tav_configure(${name} NO_SANITIZE)
  else()
    tav_configure(${name})
  endif()
endfunction()

# tav_executable(name SOURCES ... DEPS ...)
function(tav_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  tav_configure(${name})
endfunction()

# Test programs are built by default only in trees that run them; with
# TAV_TESTS off (the tree `./dev run` and `./dev bench` use) they are still
# defined, so the test support that benchmarks share builds as usual.
set(TAV_TEST_EXCLUDE)
if(NOT TAV_TESTS)
  set(TAV_TEST_EXCLUDE EXCLUDE_FROM_ALL)
endif()

# tav_test(name SOURCES ... DEPS ... [LABELS ...] [ENV ...] [TIMEOUT s])
# A GoogleTest binary registered as one CTest test.
function(tav_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${TAV_TEST_EXCLUDE} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  tav_configure(${name})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
  if(ARG_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ARG_ENV}")
  endif()
endfunction()

# tav_gui_test(name SOURCES ... DEPS ... [LABELS ...] [TIMEOUT s]): a GoogleTest binary
# that runs inside the GUI runner (tests/support/gui/run.sh): its own X server, window
# manager, session bus and HOME. It brings its own main(), since GUI tests run inside
# the GTK main loop.
function(tav_gui_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${TAV_TEST_EXCLUDE} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock)
  tav_configure(${name})
  add_test(NAME ${name} COMMAND ${TAV_ROOT}/tests/support/gui/run.sh $<TARGET_FILE:${name}>)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "gui;${ARG_LABELS}")
endfunction()

# tav_fuzzer(name SOURCES ... DEPS ...): a libFuzzer target, built only with
# TAV_FUZZ (clang). `./dev fuzz` builds the `fuzzers` target and runs each one.
if(TAV_FUZZ AND NOT TARGET fuzzers)
  add_custom_target(fuzzers)
endif()
function(tav_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT TAV_FUZZ)
    return()
  endif()
  add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_include_directories(${name} PRIVATE ${TAV_ROOT})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
  add_dependencies(fuzzers ${name})
endfunction()

# tav_bench(name [SOURCES ... DEPS ...] [COMMAND ...] [TIMEOUT s]): a benchmark,
# run by `./dev bench` and, in quick mode, by `./dev test` (bench/README.md).
# With SOURCES it builds bench_<name>, linked with bench_support. COMMAND runs
# it; by default bench_<name> alone, or a wrapper first (the GUI runner, the
# test CA) with $<TARGET_FILE:bench_<name>>. The command prints one line
# "<name> ratio=<measured/baseline> goal=<goal>" and exits 0 once it measured.
function(tav_bench name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;COMMAND" ${ARGN})
  if(NOT TAV_BENCH)
    return()
  endif()
  if(ARG_SOURCES)
    tav_executable(bench_${name} SOURCES ${ARG_SOURCES} DEPS bench_support ${ARG_DEPS})
  endif()
  if(NOT ARG_COMMAND)
    set(ARG_COMMAND bench_${name})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 900)
  endif()
  add_test(NAME bench_${name} COMMAND ${ARG_COMMAND})
  set_tests_properties(bench_${name} PROPERTIES LABELS bench TIMEOUT ${ARG_TIMEOUT} RUN_SERIAL ON)
endfunction()
