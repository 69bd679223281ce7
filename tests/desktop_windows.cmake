# Windows and applications: desktop entries without a display, then real
# programs on private displays with and without a window manager.
add_executable(zovrin_desktop_windows_tests
  desktop/windows_entries_test.cpp
  desktop/windows_nowm_test.cpp
  desktop/windows_wm_test.cpp)
target_link_libraries(zovrin_desktop_windows_tests PRIVATE
  zovrin::desktop PkgConfig::GTK3 PkgConfig::X11 GTest::gtest_main zovrin::warnings)
zovrin_use_desktop_fixture(zovrin_desktop_windows_tests)
gtest_discover_tests(zovrin_desktop_windows_tests PROPERTIES LABELS e2e TIMEOUT 120)
