# The host unit tests (GoogleTest): plain, one CTest test per test (label
# unit), and under AddressSanitizer and UBSan, one CTest test per test suite
# (label sanitizers).
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/host_tests.cmake)

set(UNIT_TEST_SOURCES
    base_memory_test.cpp
    base_text_test.cpp
    board_check_test.cpp
    board_identity_test.cpp
    expected_texts_test.cpp
    file_open_test.cpp
    file_query_test.cpp
    flash_engine_test.cpp
    format_engine_test.cpp
    hii_registration_test.cpp
    image_file_test.cpp
    language_test.cpp
    message_catalogue_test.cpp
    message_test.cpp
    power_cut_test.cpp
    print_test.cpp
    printf_oracle_test.cpp
    romdump_test.cpp
    sha256_test.cpp
    shell_access_test.cpp
    spi_work_test.cpp
    stick_check_test.cpp
    update_run_test.cpp
    update_safety_test.cpp
    value_conversions_test.cpp
    whole_program_test.cpp)
list(TRANSFORM UNIT_TEST_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)

# Over the product and the rig built for debugging.
host_libraries("")
host_test_program(unit_tests "" host unit "${UNIT_TEST_SOURCES}")

# Under the sanitizers the unit tests and the sweeps share one build of the
# product and the rig, at -O1: it runs the sweeps about as fast as -O2 and
# compiles in half the time. One CTest test per test suite, since a
# sanitized process takes a tenth of a second to start and to end.
host_libraries("_san" -O1 ${SANITIZER_FLAGS})
host_test_program(unit_tests_san "_san" host_san sanitizers "${UNIT_TEST_SOURCES}"
                  ${SANITIZER_FLAGS} BY_SUITE)
