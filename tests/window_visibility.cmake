# The main window under a real window manager: minimised or on another
# desktop it is not visible, and the toggle, a later launch and re-opening
# bring it back. Each test has a display and a session bus of its own, so
# they may run beside the others.
if(TARGET zovrin_lib)
  pkg_check_modules(VISIBILITY_X11 REQUIRED IMPORTED_TARGET x11)
  get_target_property(_visibility_defs zovrin_e2e_tests COMPILE_DEFINITIONS)
  add_executable(zovrin_window_visibility_tests e2e/harness.cpp e2e/window_visibility_test.cpp)
  target_link_libraries(zovrin_window_visibility_tests PRIVATE zovrin::lib PkgConfig::GTK3 PkgConfig::WEBKIT
    PkgConfig::VISIBILITY_X11 GTest::gtest_main)
  target_compile_definitions(zovrin_window_visibility_tests PRIVATE ${_visibility_defs}
    ZOVRIN_EXE="$<TARGET_FILE:zovrin>")
  add_dependencies(zovrin_window_visibility_tests zovrin)
  gtest_discover_tests(zovrin_window_visibility_tests PROPERTIES LABELS e2e TIMEOUT 180 DISCOVERY_TIMEOUT 60)
endif()
