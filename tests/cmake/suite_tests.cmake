# Run after a test program is built: one CTest test per test suite of it,
# each running that suite's tests in one process.
#   cmake -D PROGRAM=... -D PREFIX=... -D LABEL=... -D OUTPUT=... -P suite_tests.cmake
execute_process(COMMAND ${PROGRAM} --gtest_list_tests
                OUTPUT_VARIABLE LISTING RESULT_VARIABLE LISTED)
if(NOT LISTED EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed: ${LISTED}")
endif()
string(REPLACE ";" "\\;" LISTING "${LISTING}")
string(REPLACE "\n" ";" LINES "${LISTING}")
set(SCRIPT "")
foreach(LINE IN LISTS LINES)
  # A suite's line starts in the first column: "Shells/BoardCheck.  # GetParam() = ...".
  if(LINE MATCHES "^([^ #][^ ]*)\\.")
    set(SUITE "${CMAKE_MATCH_1}")
    string(APPEND SCRIPT
           "add_test([==[${PREFIX}.${SUITE}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${SUITE}.*]==])\n"
           "set_tests_properties([==[${PREFIX}.${SUITE}]==] PROPERTIES LABELS ${LABEL})\n")
  endif()
endforeach()
file(WRITE "${OUTPUT}" "${SCRIPT}")
