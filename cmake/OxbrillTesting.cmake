# oxbrill_add_test(NAME <name> SOURCES <files...> LIBS <targets...> [PCH <groups...>])
# One GoogleTest program; each test case becomes a CTest test, run headless.
# PCH names the header groups of oxbrill_precompile the program shares with
# its libraries (GoogleTest always).
include(GoogleTest)
find_package(GTest REQUIRED)

# The test environment is set inside CTest itself (an include file CTest reads
# before running), because gtest_discover_tests flattens list-valued properties.
set(OXBRILL_TEST_ENV_FILE ${CMAKE_BINARY_DIR}/oxbrill_test_env.cmake)
file(WRITE ${OXBRILL_TEST_ENV_FILE} "
set(ENV{QT_QPA_PLATFORM} offscreen)
set(ENV{ASAN_OPTIONS} \"detect_leaks=1:abort_on_error=0:strict_string_checks=1\")
set(ENV{LSAN_OPTIONS} \"suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0\")
set(ENV{UBSAN_OPTIONS} \"print_stacktrace=1:halt_on_error=1\")
set(ENV{OXBRILL_SOURCE_DIR} \"${CMAKE_SOURCE_DIR}\")
# A blocking wait on the main thread while the program runs stops it, named.
set(ENV{OXBRILL_TEST_STOP_ON_MAIN_THREAD_WAIT} 1)
")

function(oxbrill_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;PCH" ${ARGN})
  # A limit for a test that hangs, not a measure of speed: the heaviest tests
  # under the sanitizers take minutes on a busy machine.
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # A test program is assertion macros and fixtures, and -O2 under the
  # sanitizers made it a third dearer to compile than -O1 for no speed a test
  # notices. The code under test keeps the build type's level.
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    target_compile_options(${T_NAME} PRIVATE -O1)
  endif()
  # A program of one or two files would spend more on its header than it saves.
  list(FILTER T_SOURCES INCLUDE REGEX "\\.cpp$")
  list(LENGTH T_SOURCES units)
  if(units GREATER 2)
    oxbrill_precompile(${T_NAME} USE GTEST ${T_PCH})
  endif()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${OXBRILL_TEST_ENV_FILE})
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT})
endfunction()
