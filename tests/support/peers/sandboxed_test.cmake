# tav_sandboxed_test(name SOURCES ... DEPS ... [ADDRS a/32 ...] [TIMEOUT s])
# A GoogleTest binary that runs inside a private network namespace made by
# tests/support/sandbox/sandbox.sh, with ADDRS on its loopback, so that it may
# start printer peers on private addresses. Needs root; without it the
# sandbox exits 77 and CTest reports the test as skipped.
include_guard(GLOBAL)

function(tav_sandboxed_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;ADDRS;ENV" ${ARGN})
  add_executable(${name} ${TAV_TEST_EXCLUDE} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  tav_configure(${name})
  add_dependencies(${name} printer_peer)
  set(addr_args)
  foreach(addr ${ARG_ADDRS})
    list(APPEND addr_args --addr ${addr})
  endforeach()
  if(NOT addr_args)
    set(addr_args --net)
  endif()
  add_test(NAME ${name}
           COMMAND ${TAV_ROOT}/tests/support/sandbox/sandbox.sh ${addr_args} --
                   env TAV_TEST_NAMESPACE=1 $<TARGET_FILE:${name}>)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} SKIP_RETURN_CODE 77
                       LABELS "namespace"
                       ENVIRONMENT "TAV_PRINTER_PEER=$<TARGET_FILE:printer_peer>;${ARG_ENV}")
endfunction()
