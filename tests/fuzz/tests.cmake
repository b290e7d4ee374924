# The fuzzers (label fuzz). libFuzzer needs clang and its 32-bit fuzzer
# runtime (Debian: libclang-rt-14-dev); they are built in a tree of their own
# (tests/fuzz/CMakeLists.txt) with clang as the compiler. The source lists
# reach it as cache entries, lists intact.
set(FUZZ_TARGETS format_fuzzer path_fuzzer language_fuzzer command_line_fuzzer
                 device_path_fuzzer size_answers_fuzzer smbios_fuzzer dump_command_line_fuzzer
                 manifest_fuzzer seal_fuzzer)

# fuzz_test(<target>): fuzz.<name>, a few seconds from the seeds; `make fuzz`
# runs them for longer.
function(fuzz_test TARGET)
  string(REPLACE "_fuzzer" "" NAME ${TARGET})
  add_test(NAME fuzz.${NAME}
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/run-fuzzers.sh --brief ${FUZZ_BUILD} ${TARGET})
  set_tests_properties(fuzz.${NAME} PROPERTIES LABELS fuzz TIMEOUT 120)
endfunction()

find_program(FUZZ_CLANG NAMES clang clang-14)
find_program(FUZZ_CLANGXX NAMES clang++ clang++-14)
if(FUZZ_CLANGXX)
  execute_process(COMMAND ${FUZZ_CLANGXX} -print-resource-dir OUTPUT_VARIABLE FUZZ_RESOURCES
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
if(NOT FUZZ_CLANG OR NOT EXISTS "${FUZZ_RESOURCES}/lib/linux/libclang_rt.fuzzer-i386.a")
  message(WARNING "No clang with a 32-bit libFuzzer runtime: the fuzzers are not built")
  return()
endif()

include(ExternalProject)
set(FUZZ_BUILD ${CMAKE_BINARY_DIR}/fuzz)
ExternalProject_Add(fuzzers
    SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}
    BINARY_DIR ${FUZZ_BUILD}
    CMAKE_ARGS -DCMAKE_C_COMPILER=${FUZZ_CLANG} -DCMAKE_CXX_COMPILER=${FUZZ_CLANGXX}
    CMAKE_CACHE_ARGS -DROMWRIGHT_SOURCE_DIR:PATH=${CMAKE_SOURCE_DIR}
                     -DGOOGLETEST_SOURCE_DIR:PATH=${GOOGLETEST_SOURCE_DIR}
                     -DHOST_PRODUCT_SOURCES:STRING=${HOST_PRODUCT_SOURCES}
                     -DRIG_SOURCES:STRING=${RIG_SOURCES}
                     -DRIG_WAIT_SOURCE:PATH=${RIG_WAIT_SOURCE}
                     -DFUZZ_TARGETS:STRING=${FUZZ_TARGETS}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)
foreach(TARGET ${FUZZ_TARGETS})
  fuzz_test(${TARGET})
endforeach()
