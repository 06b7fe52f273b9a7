# GoogleTest: Debian's packaged build for native builds; for cross builds
# (and where no packaged build exists) the sources that libgtest-dev ships.
set(GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest sources")
if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest QUIET)
endif()
if(NOT TARGET GTest::gtest_main)
  if(NOT EXISTS "${GTEST_SOURCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "GoogleTest not found: install libgtest-dev (sources expected in ${GTEST_SOURCE_DIR})")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory("${GTEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
  if(NOT TARGET GTest::gtest_main)  # newer GoogleTest sources define these
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
endif()
include(GoogleTest)

# Registers a GoogleTest program with CTest: one CTest test per test case
# natively; under a cross build's emulator (Wine) one test per program, since
# every start of the emulator costs far more than the tests themselves.
function(add_unit_tests target prefix)
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${prefix}unit COMMAND ${target})
  else()
    gtest_discover_tests(${target} TEST_PREFIX ${prefix})
  endif()
endfunction()
