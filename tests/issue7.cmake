# The update flow: the updater's formats, extraction and run time (no
# display), the progress arithmetic, the page's update commands and the
# schedule in a real window, and the restart of a real program.
set(UPDATE_FIXTURE_DEFS
  UPDATE_FIXTURE="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/update_fixture.py"
  UPDATE_SERVER="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/update_server.py")

add_executable(zovrin_update_tests
  update/archive_test.cpp
  update/fixture.cpp
  update/formats_test.cpp
  update/runtime_test.cpp)
target_link_libraries(zovrin_update_tests PRIVATE zovrin::update PkgConfig::SODIUM GTest::gtest_main GTest::gmock
  zovrin::warnings)
target_compile_definitions(zovrin_update_tests PRIVATE ${UPDATE_FIXTURE_DEFS})
gtest_discover_tests(zovrin_update_tests PROPERTIES LABELS unit TIMEOUT 120)

if(TARGET zovrin_lib)
  add_executable(zovrin_update_flow_tests update/progress_test.cpp)
  target_link_libraries(zovrin_update_flow_tests PRIVATE zovrin::lib GTest::gtest_main GTest::gmock zovrin::warnings)
  gtest_discover_tests(zovrin_update_flow_tests PROPERTIES LABELS unit TIMEOUT 60)
endif()

if(TARGET zovrin_lib)
  add_executable(zovrin_update_e2e_tests update/fixture.cpp update/update_e2e_test.cpp)
  target_sources(zovrin_update_e2e_tests PRIVATE e2e/harness.cpp)
  get_target_property(_update_e2e_defs zovrin_e2e_tests COMPILE_DEFINITIONS)
  target_link_libraries(zovrin_update_e2e_tests PRIVATE zovrin::lib PkgConfig::GTK3 PkgConfig::WEBKIT
    GTest::gtest_main GTest::gmock)
  target_compile_definitions(zovrin_update_e2e_tests PRIVATE ${_update_e2e_defs} ${UPDATE_FIXTURE_DEFS})
  gtest_discover_tests(zovrin_update_e2e_tests PROPERTIES LABELS e2e TIMEOUT 180 DISCOVERY_TIMEOUT 60)
endif()

if(TARGET zovrin_lib)
  add_executable(zovrin_schedule_e2e_tests update/schedule_e2e_test.cpp)
  target_sources(zovrin_schedule_e2e_tests PRIVATE e2e/harness.cpp)
  target_link_libraries(zovrin_schedule_e2e_tests PRIVATE zovrin::lib PkgConfig::GTK3 PkgConfig::WEBKIT
    GTest::gtest_main GTest::gmock)
  target_compile_definitions(zovrin_schedule_e2e_tests PRIVATE ${_update_e2e_defs})
  gtest_discover_tests(zovrin_schedule_e2e_tests PROPERTIES LABELS e2e TIMEOUT 120 DISCOVERY_TIMEOUT 60)
endif()

# The restart: the same program built at two versions.
if(TARGET zovrin_lib)
  foreach(_probe IN ITEMS update_probe:1.2.23 update_probe_next:1.2.24)
    string(REPLACE ":" ";" _parts "${_probe}")
    list(GET _parts 0 _name)
    list(GET _parts 1 _version)
    add_executable(${_name} fixtures/update_probe.cpp)
    target_link_libraries(${_name} PRIVATE zovrin::lib PkgConfig::GTK3 PkgConfig::WEBKIT)
    target_compile_definitions(${_name} PRIVATE PROBE_VERSION="${_version}")
  endforeach()
  add_executable(zovrin_restart_tests update/fixture.cpp update/restart_process_test.cpp)
  target_link_libraries(zovrin_restart_tests PRIVATE nlohmann_json::nlohmann_json GTest::gtest_main GTest::gmock
    zovrin::warnings)
  target_compile_definitions(zovrin_restart_tests PRIVATE ${UPDATE_FIXTURE_DEFS}
    UPDATE_PROBE_OLD="$<TARGET_FILE:update_probe>" UPDATE_PROBE_NEW="$<TARGET_FILE:update_probe_next>")
  add_dependencies(zovrin_restart_tests update_probe update_probe_next)
  gtest_discover_tests(zovrin_restart_tests PROPERTIES LABELS process TIMEOUT 180)
endif()
