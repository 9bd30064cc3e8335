# GoogleTest from the distribution's sources, built with each build.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

set(LMX_FIXTURE_DIR "$ENV{LMX_FIXTURE_DIR}" CACHE PATH "Folder with the disk images made by tests/fixtures/make-images")

if(LMX_WIN32)
  # One persistent wine server per run: without it every wine process leaves a
  # server holding ctest's output pipe for seconds.
  if(LMX_WIN64)
    add_test(NAME wineserver.start COMMAND ${CMAKE_SOURCE_DIR}/scripts/wineserver-start 64)
  else()
    add_test(NAME wineserver.start COMMAND ${CMAKE_SOURCE_DIR}/scripts/wineserver-start 32)
  endif()
  set_tests_properties(wineserver.start PROPERTIES FIXTURES_SETUP wine)
endif()

# lmx_add_test(name SOURCES ... LIBS ...): one GoogleTest executable.
# Host: every test case is a CTest test. Windows builds: one CTest test per
# executable, run under wine (wine64 for the 64-bit build) (a process per test case would cost more than the tests).
function(lmx_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(LMX_WIN32)
    list(APPEND T_SOURCES ${CMAKE_SOURCE_DIR}/platform/testsupport/crash_exit_win32.cpp
      ${CMAKE_SOURCE_DIR}/platform/testsupport/private_temp_win32.cpp
      ${CMAKE_SOURCE_DIR}/platform/testsupport/case_watchdog_win32.cpp)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} lmx_testsupport GTest::gmock GTest::gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set(env "LMX_FIXTURE_DIR=${LMX_FIXTURE_DIR};LMX_SOURCE_DIR=${CMAKE_SOURCE_DIR};TZ=UTC")
  if(LMX_WIN32)
    # Each executable writes its test cases' results (skips included) where
    # scripts/test counts them; Z: is wine's view of the host's root.
    set(results "${CMAKE_BINARY_DIR}/gtest-results")
    file(MAKE_DIRECTORY ${results})
    list(APPEND env "GTEST_OUTPUT=xml:Z:${results}/${name}.xml")
    # The case watchdog ends a hung executable with a message before CTest kills it silently.
    list(APPEND env "LMX_RUN_TIMEOUT=${T_TIMEOUT}")
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT ${T_TIMEOUT}
      ENVIRONMENT "${env}")
  else()
    # Discovered tests take list-valued properties apart, so the environment
    # comes through the test launcher instead.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "/usr/bin/env;${env}")
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES
      PROPERTIES TIMEOUT ${T_TIMEOUT})
  endif()
endfunction()
