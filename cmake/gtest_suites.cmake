# Registers the tests of one GoogleTest program with CTest, one CTest test per test suite
# (run as --gtest_filter=<suite>.*, named <program>:<suite>), when CTest reads the build's
# test files.
#
# A test program starts in a few hundred milliseconds under the sanitizers (dynamic
# relocation of the program and its libraries, sanitizer start-up, leak check at exit),
# which is far longer than most tests take: a process per suite instead of per test cuts
# the test run several times while keeping suites in parallel and failures named.
#
# Included from the CTest file of the program's folder with these variables set:
#   SUITES_PROGRAM   the test program
#   SUITES_FILE      where the listing is kept (rewritten when the program is newer)
#   SUITES_DIR       working directory of the tests
#   SUITES_LABELS    labels of the tests
#
# A suite whose tests were all skipped (GTEST_SKIP: a service the test needs is missing)
# counts as skipped.

if(NOT EXISTS "${SUITES_PROGRAM}")
  # Not built yet: one test that fails and says so, rather than no tests at all.
  add_test("${SUITES_PROGRAM}_NOT_BUILT" "${SUITES_PROGRAM}")
  return()
endif()

if(NOT EXISTS "${SUITES_FILE}" OR "${SUITES_PROGRAM}" IS_NEWER_THAN "${SUITES_FILE}")
  execute_process(COMMAND "${SUITES_PROGRAM}" --gtest_list_tests
    WORKING_DIRECTORY "${SUITES_DIR}"
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${SUITES_PROGRAM} --gtest_list_tests failed (${status}):\n${errors}")
  endif()
  # Suites are the lines that start in the first column and end with a dot; typed and
  # parameterised suites carry a comment after it.
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(script "")
  get_filename_component(program_name "${SUITES_PROGRAM}" NAME)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( *#.*)?$")
      set(suite "${CMAKE_MATCH_1}")
      if(suite MATCHES "^DISABLED_")
        continue()
      endif()
      # Suite names repeat across programs: the test is named after both.
      set(name "${program_name}:${suite}")
      string(APPEND script
        "add_test([==[${name}]==] [==[${SUITES_PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
        "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${SUITES_DIR}]==]"
        " LABELS [==[${SUITES_LABELS}]==] SKIP_REGULAR_EXPRESSION [==[\\[  PASSED  \\] 0 tests]==])\n")
    endif()
  endforeach()
  file(WRITE "${SUITES_FILE}" "${script}")
endif()
include("${SUITES_FILE}")
