# host_test_program(): a GoogleTest program over the host libraries
# (rig/host), its tests in CTest. The unit tests and the sweeps are each built
# three ways with it (tests/unit/tests.cmake, tests/sweep/tests.cmake).
include_guard(GLOBAL)
include(GoogleTest)

# A test program of one flavour over the host libraries (rig/host), its
# tests in CTest. Parameterised tests carry names of their own;
# NO_PRETTY_VALUES keeps the printed parameter bytes (pointers among them) out
# of the test names. With BY_SUITE, one CTest test per test suite instead.
# Every test program waits for the product state check.
function(host_test_program PROGRAM LIBRARIES PREFIX LABEL SOURCES)
  cmake_parse_arguments(PARSE_ARGV 5 PROGRAM "BY_SUITE" "" "")
  set(EXTRA ${PROGRAM_UNPARSED_ARGUMENTS})
  add_executable(${PROGRAM} ${SOURCES})
  target_compile_options(${PROGRAM} PRIVATE -m32 ${HOST_WARNINGS} ${EXTRA})
  target_compile_definitions(${PROGRAM} PRIVATE
      EXPECTED_TEXTS_FILE="${CMAKE_CURRENT_SOURCE_DIR}/texts/expected_texts.txt"
      PYTHON_INTERPRETER="${Python3_EXECUTABLE}")
  target_link_options(${PROGRAM} PRIVATE ${EXTRA})
  # The rig's library before the product's, which needs only the host's
  # WaitForever, an object of the program.
  target_link_libraries(${PROGRAM} PRIVATE romwright_wait${LIBRARIES} romwright_rig${LIBRARIES}
                        romwright_host${LIBRARIES} gtest_main)
  add_dependencies(${PROGRAM} product_state_check)
  # Every test source starts with gtest; parsed once per program, not per file.
  target_precompile_headers(${PROGRAM} PRIVATE <gtest/gtest.h> <string> <vector>)
  if(PROGRAM_BY_SUITE)
    suite_tests(${PROGRAM} ${PREFIX} ${LABEL})
  else()
    gtest_discover_tests(${PROGRAM} TEST_PREFIX "${PREFIX}." DISCOVERY_TIMEOUT 60
                         NO_PRETTY_VALUES PROPERTIES LABELS ${LABEL})
  endif()
endfunction()

# The suites are listed once the program is built; until then CTest shows
# one test that says so.
function(suite_tests PROGRAM PREFIX LABEL)
  set(LIST_FILE ${CMAKE_CURRENT_BINARY_DIR}/${PROGRAM}_suites.cmake)
  set(INCLUDE_FILE ${CMAKE_CURRENT_BINARY_DIR}/${PROGRAM}_suites_include.cmake)
  add_custom_command(TARGET ${PROGRAM} POST_BUILD BYPRODUCTS ${LIST_FILE}
      COMMAND ${CMAKE_COMMAND} -D PROGRAM=$<TARGET_FILE:${PROGRAM}> -D PREFIX=${PREFIX}
              -D LABEL=${LABEL} -D OUTPUT=${LIST_FILE}
              -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/suite_tests.cmake
      VERBATIM)
  file(WRITE ${INCLUDE_FILE}
       "if(EXISTS [==[${LIST_FILE}]==])\n"
       "  include([==[${LIST_FILE}]==])\n"
       "else()\n"
       "  add_test([==[${PREFIX}.NOT_BUILT]==] [==[${PROGRAM}_NOT_BUILT]==])\n"
       "  set_tests_properties([==[${PREFIX}.NOT_BUILT]==] PROPERTIES LABELS ${LABEL})\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${INCLUDE_FILE})
endfunction()
