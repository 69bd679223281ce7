# A large signed update downloaded, verified and installed by the updater,
# beside `curl -o` of the same file. Not run by the tests; see README.
add_executable(update_bench update_bench.cpp ${PROJECT_SOURCE_DIR}/tests/update/fixture.cpp)
target_link_libraries(update_bench PRIVATE zovrin::update zovrin::warnings)
target_compile_definitions(update_bench PRIVATE
  UPDATE_FIXTURE="${PROJECT_SOURCE_DIR}/tests/fixtures/update_fixture.py"
  UPDATE_SERVER="${PROJECT_SOURCE_DIR}/tests/fixtures/update_server.py")
