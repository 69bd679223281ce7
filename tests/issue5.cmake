# Launch-at-login files under a temporary HOME, and the permission, sign-in,
# window and launch-at-login commands through the dispatcher. No display.
if(TARGET zovrin_lib)
  add_executable(zovrin_command_body_tests unit/command_bodies_test.cpp unit/launch_at_login_test.cpp)
  target_link_libraries(zovrin_command_body_tests PRIVATE zovrin::lib PkgConfig::GLIB GTest::gtest_main GTest::gmock
    zovrin::warnings)
  target_compile_definitions(zovrin_command_body_tests PRIVATE
    ZOVRIN_FAKE_TOOLS="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/bin")
  gtest_discover_tests(zovrin_command_body_tests PROPERTIES LABELS unit TIMEOUT 60)
endif()
