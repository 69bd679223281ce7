# Deep links hand sign-in tokens and in-app paths only to pages the access
# table admits: the rule without a display, and in a real window with pages
# from real origins, the links handed to the handler and to a later launch
# of the real program.
add_executable(zovrin_deep_link_origin_tests unit/deep_link_origin_test.cpp)
target_link_libraries(zovrin_deep_link_origin_tests PRIVATE zovrin_deep_link_plan zovrin::config GTest::gtest_main
  zovrin::warnings)
gtest_discover_tests(zovrin_deep_link_origin_tests PROPERTIES LABELS unit TIMEOUT 60)

if(TARGET zovrin_lib)
  get_target_property(_deep_link_e2e_defs zovrin_e2e_tests COMPILE_DEFINITIONS)
  add_executable(zovrin_deep_link_origin_e2e_tests e2e/harness.cpp e2e/deep_link_origin_test.cpp)
  target_link_libraries(zovrin_deep_link_origin_e2e_tests PRIVATE zovrin::lib PkgConfig::GTK3 PkgConfig::WEBKIT
    GTest::gtest_main zovrin::warnings)
  target_compile_definitions(zovrin_deep_link_origin_e2e_tests PRIVATE ${_deep_link_e2e_defs}
    ZOVRIN_EXE="$<TARGET_FILE:zovrin>")
  add_dependencies(zovrin_deep_link_origin_e2e_tests zovrin)
  # The later-launch test holds the product's name on the session bus and
  # the toggle shortcut's key grab: it runs alone.
  gtest_discover_tests(zovrin_deep_link_origin_e2e_tests TEST_FILTER "DeepLinkLaunch.*"
    PROPERTIES LABELS e2e RUN_SERIAL TRUE TIMEOUT 180 DISCOVERY_TIMEOUT 60)
  gtest_discover_tests(zovrin_deep_link_origin_e2e_tests TEST_FILTER "-DeepLinkLaunch.*"
    PROPERTIES LABELS e2e TIMEOUT 120 DISCOVERY_TIMEOUT 60)
endif()
