# googletest from its source package, built by each tree that uses it with
# that tree's compiler and flags. Found here once; the fuzzers' tree is given
# the same GOOGLETEST_SOURCE_DIR.
set(GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "googletest's sources")
if(NOT EXISTS ${GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "No googletest sources in ${GOOGLETEST_SOURCE_DIR} "
                      "(Debian: googletest; or -DGOOGLETEST_SOURCE_DIR=...)")
endif()
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
