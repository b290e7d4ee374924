# The fault sweeps: whole runs with allocations or SPI calls failing or the
# power cut. They make thousands of whole runs, so they use the product and
# the rig optimised. CTest runs a sample (label sweep); ROMWRIGHT_SWEEP=full
# (make sweeps) tries every position.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/host_tests.cmake)

set(SWEEP_TEST_SOURCES
    allocation_sweep_test.cpp
    board_check_sweep_test.cpp
    dump_allocation_sweep_test.cpp
    dump_file_sweep_test.cpp
    power_cut_sweep_test.cpp
    spi_sweep_test.cpp)
list(TRANSFORM SWEEP_TEST_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)

# Line tables only (-g1): reports keep their file and line, and the build is
# a third quicker.
host_libraries("_sweep" -g1 -O2)
host_test_program(sweep_tests "_sweep" sweep sweep "${SWEEP_TEST_SOURCES}" -g1 -O2)

# Under the sanitizers, over the unit tests' sanitized libraries
# (tests/unit/tests.cmake, included first).
host_test_program(sweep_tests_san "_san" sweep_san sweep "${SWEEP_TEST_SOURCES}"
                  -O1 ${SANITIZER_FLAGS})

# make report over a log past its size limit: one just past it here, a 1 GiB
# one under ROMWRIGHT_SWEEP=full (make sweeps).
add_test(NAME sweep.stick_report_log
         COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/../harness/hostile_stick_test.py BigLogs)
set_tests_properties(sweep.stick_report_log PROPERTIES LABELS sweep TIMEOUT 600)
