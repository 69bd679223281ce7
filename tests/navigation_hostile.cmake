# The navigation policy against frames of another origin in an admitted page
# (real pages on real origins through the test proxy, the user's clicks on
# an X server of the test's own), and a hand-off that no thread can be
# started for.
if(TARGET zovrin_lib)
  pkg_check_modules(NAVIGATION_XTST REQUIRED IMPORTED_TARGET xtst)
  get_target_property(_navigation_defs zovrin_e2e_tests COMPILE_DEFINITIONS)

  add_executable(zovrin_navigation_hostile_tests e2e/harness.cpp e2e/navigation_hostile_test.cpp)
  target_link_libraries(zovrin_navigation_hostile_tests PRIVATE zovrin::lib PkgConfig::GTK3 PkgConfig::WEBKIT
    PkgConfig::X11 PkgConfig::NAVIGATION_XTST GTest::gtest_main GTest::gmock zovrin::warnings)
  target_compile_definitions(zovrin_navigation_hostile_tests PRIVATE ${_navigation_defs})
  gtest_discover_tests(zovrin_navigation_hostile_tests PROPERTIES LABELS e2e TIMEOUT 120 DISCOVERY_TIMEOUT 60)

  # One test per process: its filter cannot be lifted.
  add_executable(zovrin_navigation_threads_tests e2e/harness.cpp e2e/navigation_threads_test.cpp)
  target_link_libraries(zovrin_navigation_threads_tests PRIVATE zovrin::lib PkgConfig::GTK3 PkgConfig::WEBKIT
    GTest::gtest_main GTest::gmock zovrin::warnings)
  target_compile_definitions(zovrin_navigation_threads_tests PRIVATE ${_navigation_defs})
  gtest_discover_tests(zovrin_navigation_threads_tests PROPERTIES LABELS e2e TIMEOUT 120 DISCOVERY_TIMEOUT 60)
endif()
