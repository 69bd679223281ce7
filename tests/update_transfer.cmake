# The updater's requests against a local HTTPS server that drips, stalls,
# lies about lengths or never answers (no display).
find_package(CURL REQUIRED)
add_executable(zovrin_update_transfer_tests update/fixture.cpp update/transfer_test.cpp)
target_link_libraries(zovrin_update_transfer_tests PRIVATE zovrin::update CURL::libcurl GTest::gtest_main GTest::gmock
  zovrin::warnings)
target_compile_definitions(zovrin_update_transfer_tests PRIVATE
  UPDATE_FIXTURE="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/update_fixture.py"
  UPDATE_SERVER="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/update_server.py")
gtest_discover_tests(zovrin_update_transfer_tests PROPERTIES LABELS unit TIMEOUT 120)
