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

# One CTest entry per case of a GUI test program, each under its own Xvfb: a process holds one
# web view only (a second one meets the first one's URI schemes). Entries are named PREFIX_case.
function(nobrel_gui_test_cases target)
  cmake_parse_arguments(T "" "PREFIX;SUITE;TIMEOUT" "CASES" ${ARGN})
  math(EXPR limit "${T_TIMEOUT} - 10")
  foreach(test_case ${T_CASES})
    add_test(NAME ${T_PREFIX}_${test_case}
             COMMAND ${NOBREL_XVFB_WRAPPER} --limit ${limit} $<TARGET_FILE:${target}> --gtest_filter=${T_SUITE}.${test_case})
    set_tests_properties(${T_PREFIX}_${test_case} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS gui)
  endforeach()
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

# Test keys are made once per build tree and shared by every test process (eet/tests/test_keys.h).
set(NOBREL_TEST_KEYS ${CMAKE_BINARY_DIR}/test-keys)
function(nobrel_uses_test_keys)
  foreach(target ${ARGN})
    target_compile_definitions(${target} PRIVATE NOBREL_TEST_KEYS="${NOBREL_TEST_KEYS}")
  endforeach()
endfunction()

# Compiles every source under a tests/, fuzz/ or bench/ folder at -O0, in every target of the
# directory and below: the test code is built for the compiler's speed, not its own. FORTIFY_SOURCE
# needs optimisation (glibc warns without it), so those sources go without.
function(nobrel_unoptimised_test_sources dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    foreach(source ${sources})
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} OUTPUT_VARIABLE path)
      cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE relative)
      if(relative MATCHES "(^|/)(tests|fuzz|bench)/")
        set_property(SOURCE ${path} DIRECTORY ${source_dir} APPEND PROPERTY COMPILE_OPTIONS -O0 -U_FORTIFY_SOURCE)
      endif()
    endforeach()
  endforeach()
  get_property(subdirectories DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory ${subdirectories})
    nobrel_unoptimised_test_sources(${subdirectory})
  endforeach()
endfunction()
