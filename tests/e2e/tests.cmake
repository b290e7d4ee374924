# The end-to-end tests (label e2e): they boot the emulated board (rig/board),
# so a tree without it has none. One boot or a few per test; CTest runs them
# in parallel (each QEMU is one TCG thread).
if(NOT TARGET board_spi_flash_ia32)
  return()
endif()

# board_test(<name> <script, from tests/> [LABEL <second label>] [COST <seconds>]
# [<argument>...]): e2e.<name>, run with --build. COST is about what the test
# takes (default 5 s): CTest starts the costliest first when it has no times of
# its own yet (a fresh build tree), so that a long boot never ends the run alone.
function(board_test NAME SCRIPT)
  cmake_parse_arguments(PARSE_ARGV 2 TEST "" "LABEL;COST" "")
  add_test(NAME e2e.${NAME}
           COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/${SCRIPT}
                   --build ${CMAKE_BINARY_DIR} ${TEST_UNPARSED_ARGUMENTS})
  set(LABELS e2e ${TEST_LABEL})
  if(NOT TEST_COST)
    set(TEST_COST 5)
  endif()
  set_tests_properties(e2e.${NAME} PROPERTIES TIMEOUT 300 LABELS "${LABELS}" COST ${TEST_COST})
endfunction()

# returning: every run that returns in one boot, of both utilities (the
# updater's erase failure and write-protected part among them, each on a
# flash of its own), opened on ia32-uefi, x64-legacy and x64-shell by the
# board's self-test (rig/board/selftest.py); each successful update ends a
# boot of its own.
foreach(CONFIGURATION ia32-uefi ia32-legacy x64-shell x64-legacy)
  foreach(SCENARIO returning one-block many-blocks french-update)
    board_test(${CONFIGURATION}.${SCENARIO} e2e/scenarios.py
               --configuration ${CONFIGURATION} --scenario ${SCENARIO})
  endforeach()
endforeach()
# A power cut during an update and the next boot's recovery, two boots each:
# the IA32 stand-in shell and the real x64 UEFI shell.
foreach(CONFIGURATION ia32-uefi x64-shell)
  foreach(SCENARIO power-cut-erase power-cut-write)
    board_test(${CONFIGURATION}.${SCENARIO} e2e/scenarios.py
               --configuration ${CONFIGURATION} --scenario ${SCENARIO})
  endforeach()
endforeach()

# The backup utility's backup-update-restore round trip (two boots) under the
# IA32 stand-in; its returning runs are in each configuration's returning boot.
board_test(ia32-uefi.dump-round-trip e2e/dump_scenarios.py
           --configuration ia32-uefi --scenario dump-round-trip)

# The stick that `make stick` writes, booted: two boards and three power cuts (two under the stand-in),
# a stop, six boots under the older-shell stand-in, six under the real UEFI
# shell; then make report reads the stick image the boots leave.
foreach(CASE ia32-readme x64-autorun)
  board_test(stick.${CASE} e2e/stick.py LABEL stick COST 30 --case ${CASE})
endforeach()

# Secure Boot enforcing, one boot per architecture: unsigned and tampered
# images refused, then the signed backup and update.
foreach(ARCH ia32 x64)
  board_test(secure-boot.${ARCH} e2e/secure_boot.py --arch ${ARCH})
endforeach()

# The demo's exit status for the outcomes a rehearsal must tell apart; box: a box of four
# boards from one sealed stick of two images, a power cut, another model and a board of the
# second image's model among them (eight boots).
foreach(CASE update-and-wrong-size up-to-date erase-failure killed-board interrupted power-cut
             backup backup-failure damaged-image secure-boot)
  board_test(demo.${CASE} harness/demo_test.py --case ${CASE})
endforeach()
board_test(demo.box harness/demo_test.py COST 30 --case box)
# Those two run `make demo`, whose configure and build steps must not run side by side.
set_tests_properties(e2e.demo.update-and-wrong-size e2e.demo.erase-failure PROPERTIES
                     RESOURCE_LOCK make-demo)
