# Keys and text: rules without a display, and typing into the desktop
# fixture on private X servers (one per test, so they may run side by side).
add_executable(desktop_keyboard_unit_tests desktop/keyboard_unit_test.cpp)
target_link_libraries(desktop_keyboard_unit_tests PRIVATE zovrin::desktop GTest::gtest_main zovrin::warnings)
gtest_discover_tests(desktop_keyboard_unit_tests PROPERTIES LABELS unit TIMEOUT 60)

pkg_check_modules(KEYBOARD_TEST_XTST REQUIRED IMPORTED_TARGET xtst)
add_executable(desktop_keyboard_e2e_tests desktop/keyboard_e2e_test.cpp)
target_link_libraries(desktop_keyboard_e2e_tests
  PRIVATE zovrin::desktop PkgConfig::GTK3 PkgConfig::KEYBOARD_TEST_XTST GTest::gtest_main zovrin::warnings)
zovrin_use_desktop_fixture(desktop_keyboard_e2e_tests)
gtest_discover_tests(desktop_keyboard_e2e_tests PROPERTIES LABELS e2e TIMEOUT 120 DISCOVERY_TIMEOUT 60)
