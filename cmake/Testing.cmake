# Every test gets a time-out; tests that need a display run under a private Xvfb
# that the wrapper stops again, whatever happens to the test.
set(NOBREL_TEST_TIMEOUT 120)
set(NOBREL_XVFB_WRAPPER ${CMAKE_SOURCE_DIR}/tests/with-xvfb.sh)

function(nobrel_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT ${NOBREL_TEST_TIMEOUT})
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${name}." PROPERTIES TIMEOUT ${T_TIMEOUT} DISCOVERY_TIMEOUT 30)
endfunction()

# One CTest entry per executable: all its cases share one Xvfb and one web view.
function(nobrel_gui_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  math(EXPR limit "${T_TIMEOUT} - 10")
  add_test(NAME ${name} COMMAND ${NOBREL_XVFB_WRAPPER} --limit ${limit} $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS gui)
endfunction()

# A test program that starts the real kalmora (and with GATEWAY the simulator) as processes,
# under a private Xvfb; the program gets their paths as KALMORA_PATH and GATEWAY_PATH.
function(nobrel_program_test name)
  cmake_parse_arguments(T "GATEWAY" "TEST;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE nobrel_testing ${T_LIBS} GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE KALMORA_PATH="$<TARGET_FILE:kalmora>")
  add_dependencies(${name} kalmora)
  if(T_GATEWAY)
    target_compile_definitions(${name} PRIVATE GATEWAY_PATH="$<TARGET_FILE:eet_gateway_sim>")
    add_dependencies(${name} eet_gateway_sim)
  endif()
  math(EXPR limit "${T_TIMEOUT} - 10")
  add_test(NAME ${T_TEST} COMMAND ${NOBREL_XVFB_WRAPPER} --limit ${limit} $<TARGET_FILE:${name}>)
  set_tests_properties(${T_TEST} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS gui)
endfunction()

include(GoogleTest)
