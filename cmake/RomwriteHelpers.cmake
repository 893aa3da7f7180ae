# romwrite_add_gtest(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2)
# A GoogleTest executable under build/tests, registered with ctest test by test.
# Tests run headless (offscreen Qt platform) and may find the program folder in
# the ROMWRITE_BIN_DIR environment variable.
function(romwrite_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ROMWRITE_TEST_DIR})
  target_compile_definitions(${name} PRIVATE
    ROMWRITE_BIN_DIR="${ROMWRITE_BIN_DIR}"
    ROMWRITE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ROMWRITE_TEST_TMP="${CMAKE_BINARY_DIR}/test-tmp"
    ROMWRITE_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ROMWRITE_BIN_DIR=${ROMWRITE_BIN_DIR}")
endfunction()

# romwrite_add_qtest(NAME SOURCES a.cpp LIBS lib1)
# A Qt Test executable (one QObject test class with QTEST_MAIN), run offscreen.
function(romwrite_add_qtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} Qt6::Test Qt6::Widgets)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ROMWRITE_TEST_DIR})
  target_compile_definitions(${name} PRIVATE
    ROMWRITE_BIN_DIR="${ROMWRITE_BIN_DIR}"
    ROMWRITE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ROMWRITE_TEST_TMP="${CMAKE_BINARY_DIR}/test-tmp"
    ROMWRITE_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ROMWRITE_BIN_DIR=${ROMWRITE_BIN_DIR}")
endfunction()
