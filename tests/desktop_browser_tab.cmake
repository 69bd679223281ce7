# The front tab of a running browser: rules without a display, fake browsers
# on a private accessibility bus, a real Firefox (firefox-esr) and, where it
# is installed, a real Chromium.
pkg_check_modules(BROWSER_TAB_ATSPI REQUIRED IMPORTED_TARGET atspi-2)
pkg_check_modules(BROWSER_TAB_GIO REQUIRED IMPORTED_TARGET gio-2.0)
add_executable(zovrin_desktop_browser_tab_tests
  desktop/browser_tab_rules_test.cpp
  desktop/browser_tab_tree_test.cpp
  desktop/browser_tab_firefox_test.cpp
  desktop/browser_tab_chromium_test.cpp)
target_link_libraries(zovrin_desktop_browser_tab_tests PRIVATE
  zovrin::desktop PkgConfig::BROWSER_TAB_ATSPI PkgConfig::BROWSER_TAB_GIO GTest::gtest_main zovrin::warnings)
zovrin_use_desktop_fixture(zovrin_desktop_browser_tab_tests)
gtest_discover_tests(zovrin_desktop_browser_tab_tests PROPERTIES LABELS e2e TIMEOUT 120)
