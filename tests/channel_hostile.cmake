# The command channel against hostile pages in a real window: calls nested
# far too deep through every kind of handler, and forged, repeated or
# unknown keys.
if(TARGET zovrin_lib)
  get_target_property(_channel_hostile_defs zovrin_e2e_tests COMPILE_DEFINITIONS)
  # The cases under our warnings; the shared harness as the other e2e tests
  # build it.
  add_library(zovrin_channel_hostile_cases OBJECT e2e/channel_hostile_test.cpp)
  target_link_libraries(zovrin_channel_hostile_cases PRIVATE zovrin::lib GTest::gtest GTest::gmock zovrin::warnings)
  target_compile_definitions(zovrin_channel_hostile_cases PRIVATE ${_channel_hostile_defs})
  add_executable(zovrin_channel_hostile_tests e2e/harness.cpp $<TARGET_OBJECTS:zovrin_channel_hostile_cases>)
  target_link_libraries(zovrin_channel_hostile_tests PRIVATE zovrin::lib PkgConfig::GTK3 PkgConfig::WEBKIT
    GTest::gtest_main GTest::gmock)
  target_compile_definitions(zovrin_channel_hostile_tests PRIVATE ${_channel_hostile_defs})
  gtest_discover_tests(zovrin_channel_hostile_tests PROPERTIES LABELS e2e TIMEOUT 180 DISCOVERY_TIMEOUT 60)
endif()
