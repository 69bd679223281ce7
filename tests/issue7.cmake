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
