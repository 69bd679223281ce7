# The shell's page API from a real page in a real window (clipboard on X
# servers, notifications on session buses of the tests' own), and the
# components the program registers.
if(TARGET zovrin_lib)
  add_executable(zovrin_page_api_tests e2e/harness.cpp e2e/page_api_test.cpp)
  target_link_libraries(zovrin_page_api_tests PRIVATE zovrin::lib PkgConfig::GTK3 PkgConfig::WEBKIT
    GTest::gtest_main GTest::gmock zovrin::warnings)
  get_target_property(_page_api_defs zovrin_e2e_tests COMPILE_DEFINITIONS)
  target_compile_definitions(zovrin_page_api_tests PRIVATE ${_page_api_defs})
  gtest_discover_tests(zovrin_page_api_tests PROPERTIES LABELS e2e TIMEOUT 120 DISCOVERY_TIMEOUT 60)

  add_executable(zovrin_component_order_tests unit/component_order_test.cpp)
  target_link_libraries(zovrin_component_order_tests PRIVATE zovrin::lib GTest::gtest_main GTest::gmock
    zovrin::warnings)
  gtest_discover_tests(zovrin_component_order_tests PROPERTIES LABELS unit TIMEOUT 60)
endif()
