# End-to-end tests of the permission, sign-in, window, clipboard,
# notification and launch-at-login commands. Window and clipboard tests run
# on an X server of their own and notification tests on a bus of their own,
# so they may run beside the other tests.
if(TARGET zovrin_lib)
  add_executable(zovrin_commands_e2e_tests e2e/harness.cpp e2e/commands_e2e_test.cpp)
  target_link_libraries(zovrin_commands_e2e_tests PRIVATE zovrin::lib PkgConfig::GTK3 PkgConfig::WEBKIT
    GTest::gtest_main GTest::gmock)
  get_target_property(_issue5_e2e_defs zovrin_e2e_tests COMPILE_DEFINITIONS)
  target_compile_definitions(zovrin_commands_e2e_tests PRIVATE ${_issue5_e2e_defs})
  gtest_discover_tests(zovrin_commands_e2e_tests PROPERTIES LABELS e2e TIMEOUT 120 DISCOVERY_TIMEOUT 60)
endif()
