# The automation commands from a page, acting on real X clients under a
# window manager on an X server of each test's own.
if(TARGET zovrin_lib)
  pkg_check_modules(AUTOMATION_E2E_XTST REQUIRED IMPORTED_TARGET xtst)
  add_executable(zovrin_automation_e2e_tests e2e/harness.cpp e2e/automation_e2e_test.cpp)
  target_link_libraries(zovrin_automation_e2e_tests PRIVATE zovrin::lib PkgConfig::GTK3 PkgConfig::WEBKIT
    PkgConfig::X11 PkgConfig::AUTOMATION_E2E_XTST GTest::gtest_main GTest::gmock)
  get_target_property(_automation_e2e_defs zovrin_e2e_tests COMPILE_DEFINITIONS)
  target_compile_definitions(zovrin_automation_e2e_tests PRIVATE ${_automation_e2e_defs})
  zovrin_use_desktop_fixture(zovrin_automation_e2e_tests)
  gtest_discover_tests(zovrin_automation_e2e_tests PROPERTIES LABELS e2e TIMEOUT 120 DISCOVERY_TIMEOUT 60)
endif()
