# End-to-end tests: the real window and webview under the virtual display
# (scripts/test.sh runs ctest under xvfb-run and dbus-run-session).
if(TARGET zovrin_lib)
  add_executable(zovrin_e2e_tests e2e/harness.cpp e2e/bridge_e2e_test.cpp)
  target_link_libraries(zovrin_e2e_tests PRIVATE zovrin::lib PkgConfig::GTK3 PkgConfig::WEBKIT
    GTest::gtest_main GTest::gmock)
  target_compile_definitions(zovrin_e2e_tests PRIVATE
    ZOVRIN_FAKE_TOOLS="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/bin"
    ZOVRIN_WEB_SERVER="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/web_server.py"
    ZOVRIN_E2E_PAGES="${CMAKE_CURRENT_SOURCE_DIR}/e2e/pages"
    ZOVRIN_WEB_HOST="${ZOVRIN_WEB_HOST}" ZOVRIN_SECOND_HOST="${ZOVRIN_SECOND_HOST}"
    ZOVRIN_SIGNIN_HOST="${ZOVRIN_SIGNIN_HOST}" ZOVRIN_REPORT_CONTACT="${ZOVRIN_REPORT_CONTACT}")
  gtest_discover_tests(zovrin_e2e_tests PROPERTIES LABELS e2e TIMEOUT 120 DISCOVERY_TIMEOUT 60)

  add_executable(zovrin_e2e_serial_tests e2e/harness.cpp e2e/dialog_e2e_test.cpp e2e/launch_e2e_test.cpp)
  target_link_libraries(zovrin_e2e_serial_tests PRIVATE zovrin::lib PkgConfig::GTK3 PkgConfig::WEBKIT
    GTest::gtest_main GTest::gmock)
  get_target_property(_e2e_defs zovrin_e2e_tests COMPILE_DEFINITIONS)
  target_compile_definitions(zovrin_e2e_serial_tests PRIVATE ${_e2e_defs} ZOVRIN_EXE="$<TARGET_FILE:zovrin>")
  add_dependencies(zovrin_e2e_serial_tests zovrin)
  gtest_discover_tests(zovrin_e2e_serial_tests PROPERTIES LABELS e2e RUN_SERIAL TRUE TIMEOUT 120
    DISCOVERY_TIMEOUT 60)
endif()
