# GoogleTest for both builds, and one helper that declares a suite as a CTest test.
if(CMAKE_CROSSCOMPILING)
  # Debian ships GoogleTest's sources; the Windows build compiles them with the mingw toolchain.
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set(ZP_GTEST_MAIN gtest_main)
  set(ZP_GMOCK gmock)
else()
  find_package(GTest REQUIRED)
  set(ZP_GTEST_MAIN GTest::gtest_main)
  set(ZP_GMOCK GTest::gmock)
endif()

# Helpers every suite shares (temporary folders, fixture locations, the suites' own references).
add_library(zp_test_support STATIC ${PROJECT_SOURCE_DIR}/tests/test_support.cpp)
target_link_libraries(zp_test_support PUBLIC zp_platform ${ZP_GTEST_MAIN})
target_include_directories(zp_test_support PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(zp_test_support PUBLIC
  ZP_SHARED_FIXTURES="${ZP_SHARED_FIXTURES}"
  ZP_TEST_FIXTURES="${CMAKE_BINARY_DIR}/test-fixtures")
# zlib, the suites' reference for Deflate, in the native build only (the Windows build has none).
if(NOT CMAKE_CROSSCOMPILING)
  find_package(ZLIB REQUIRED)
  target_link_libraries(zp_test_support PUBLIC ZLIB::ZLIB)
  target_compile_definitions(zp_test_support PUBLIC ZP_TEST_HAVE_ZLIB=1)
endif()
zp_warnings(zp_test_support)

# zp_add_test(NAME SOURCES ... LIBS ...): one executable per suite, run through CTest (under Wine
# when cross-compiling, through CMAKE_CROSSCOMPILING_EMULATOR).
function(zp_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zp_test_support ${ZP_GMOCK} ${ZP_GTEST_MAIN})
  zp_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
endfunction()
