# The harness's own tests (label harness): the test names, the make targets,
# the docs, the benchmark's reckoning, the demo and the board harness without
# a boot, the signing.

# harness_test(<name> <script in harness/> [TIMEOUT <seconds>] [<argument>...])
function(harness_test NAME SCRIPT)
  cmake_parse_arguments(PARSE_ARGV 2 TEST "" "TIMEOUT" "")
  add_test(NAME harness.${NAME}
           COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/harness/${SCRIPT}
                   ${TEST_UNPARSED_ARGUMENTS})
  set_tests_properties(harness.${NAME} PROPERTIES LABELS harness)
  if(TEST_TIMEOUT)
    set_tests_properties(harness.${NAME} PROPERTIES TIMEOUT ${TEST_TIMEOUT})
  endif()
endfunction()

# Every test's name is the same in every tree, and every test has its layer's label.
harness_test(test_names test_names_check.py --ctest ${CMAKE_CTEST_COMMAND}
             --build ${CMAKE_BINARY_DIR})
# `make sweeps` exits with the sweeps' status, against a stand-in for ctest.
harness_test(sweeps_status sweeps_status_test.py --source ${CMAKE_SOURCE_DIR})
# The benchmark's reckoning: callgrind profiles and console arrival times.
harness_test(bench bench_test.py)
# What README.md and docs/ name exists: links and anchors, make targets and
# variables, demo and utility options, paths; and the check finds each fault.
harness_test(docs docs_check.py --build ${CMAKE_BINARY_DIR})
harness_test(docs_check docs_check_test.py)
# Every #include of the product goes down its layers (docs/development.md).
harness_test(layering layering_check.py)
# make report: sticks left damaged every way a day can, as folders and disk
# images, read without changing them; the copy off the stick; the refusals.
harness_test(stick_report stick_report_test.py)
# make report over hostile sticks (FAT images edited, folders of links and
# special files), each under a time and an address-space limit and held to
# the same promises: it reads, never follows, never writes outside COPY= and
# CSV=, never drives the terminal, always finishes.
harness_test(hostile_sticks hostile_stick_test.py HostileSticks)

# The rest needs the emulated board (rig/board).
if(NOT TARGET board_spi_flash_ia32)
  return()
endif()
# The harness and the demo: option checks, verdicts and disks without a boot.
harness_test(selftest harness_test.py TIMEOUT 120 --build ${CMAKE_BINARY_DIR})
# `make` alone, the recipes' exit statuses and `make test`'s own lines.
harness_test(make-targets make_targets_test.py TIMEOUT 120)
# make sign and make stick KEY= CERT=: copies of the built images (a stand-in
# shell as the stick's shell) signed and verified, the refusals, a passphrase
# typed on a pseudo-terminal.
harness_test(sign sign_test.py --build ${CMAKE_BINARY_DIR})
