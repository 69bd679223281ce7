# The page's global-shortcut and updater API from a real page: key grabs and
# presses on the shared virtual display (one test at a time), and the real
# updater against the local HTTPS release server.
if(TARGET zovrin_lib)
  add_executable(grab_probe fixtures/grab_probe.cpp)
  target_link_libraries(grab_probe PRIVATE PkgConfig::X11)

  add_executable(zovrin_shortcut_api_tests e2e/harness.cpp e2e/global_shortcut_e2e_test.cpp)
  target_link_libraries(zovrin_shortcut_api_tests PRIVATE zovrin::lib PkgConfig::GTK3 PkgConfig::WEBKIT
    GTest::gtest_main GTest::gmock zovrin::warnings)
  get_target_property(_shortcut_api_defs zovrin_e2e_tests COMPILE_DEFINITIONS)
  target_compile_definitions(zovrin_shortcut_api_tests PRIVATE ${_shortcut_api_defs}
    GRAB_PROBE="$<TARGET_FILE:grab_probe>")
  add_dependencies(zovrin_shortcut_api_tests grab_probe)
  gtest_discover_tests(zovrin_shortcut_api_tests PROPERTIES LABELS e2e RUN_SERIAL TRUE TIMEOUT 120
    DISCOVERY_TIMEOUT 60)

  add_executable(zovrin_updater_api_tests e2e/harness.cpp update/fixture.cpp update/updater_api_e2e_test.cpp)
  target_link_libraries(zovrin_updater_api_tests PRIVATE zovrin::lib PkgConfig::GTK3 PkgConfig::WEBKIT
    GTest::gtest_main GTest::gmock zovrin::warnings)
  target_compile_definitions(zovrin_updater_api_tests PRIVATE ${_shortcut_api_defs}
    UPDATE_FIXTURE="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/update_fixture.py"
    UPDATE_SERVER="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/update_server.py")
  gtest_discover_tests(zovrin_updater_api_tests PROPERTIES LABELS e2e TIMEOUT 180 DISCOVERY_TIMEOUT 60)
endif()
