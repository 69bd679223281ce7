# The command dispatcher, the script runner and the automation commands,
# run against the fake tools of fixtures/bin. No display needed.
if(TARGET zovrin_lib)
  add_executable(zovrin_command_tests
    unit/automation_test.cpp
    unit/dispatch_test.cpp
    unit/page_call_test.cpp
    unit/script_runner_test.cpp
    unit/text_test.cpp)
  target_link_libraries(zovrin_command_tests PRIVATE zovrin::lib GTest::gtest_main GTest::gmock zovrin::warnings)
  target_compile_definitions(zovrin_command_tests PRIVATE ZOVRIN_FAKE_TOOLS="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/bin")
  gtest_discover_tests(zovrin_command_tests PROPERTIES LABELS unit TIMEOUT 60)
endif()
