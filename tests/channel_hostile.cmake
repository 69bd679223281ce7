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
  # Under the sanitizers, memory errors count; GTK, WebKitGTK and fontconfig
  # keep allocations for the life of the process, which the leak check would
  # report.
  set(_channel_hostile_env)
  if(ZOVRIN_SANITIZE)
    set(_channel_hostile_env ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
  endif()
  gtest_discover_tests(zovrin_channel_hostile_tests PROPERTIES LABELS e2e TIMEOUT 180 ${_channel_hostile_env}
    DISCOVERY_TIMEOUT 60)
endif()

# The command channel across the back/forward cache (local content and
# HTTPS pages that may be kept) and with a great many calls on their way.
if(TARGET zovrin_lib)
  add_library(zovrin_channel_cache_cases OBJECT e2e/channel_cache_test.cpp)
  target_link_libraries(zovrin_channel_cache_cases PRIVATE zovrin::lib PkgConfig::WEBKIT GTest::gtest
    zovrin::warnings)
  target_compile_definitions(zovrin_channel_cache_cases PRIVATE ${_channel_hostile_defs})
  add_executable(zovrin_channel_cache_tests e2e/harness.cpp $<TARGET_OBJECTS:zovrin_channel_cache_cases>)
  target_link_libraries(zovrin_channel_cache_tests PRIVATE zovrin::lib PkgConfig::GTK3 PkgConfig::WEBKIT
    GTest::gtest_main GTest::gmock)
  target_compile_definitions(zovrin_channel_cache_tests PRIVATE ${_channel_hostile_defs})
  gtest_discover_tests(zovrin_channel_cache_tests PROPERTIES LABELS e2e TIMEOUT 180 ${_channel_hostile_env}
    DISCOVERY_TIMEOUT 60)
endif()
