# The README's release steps run as written: their archive and signature
# install into the real program, which restarts into the new version.
if(TARGET update_probe AND TARGET update_probe_next)
  add_executable(zovrin_release_tests update/fixture.cpp update/release_recipe_test.cpp)
  target_link_libraries(zovrin_release_tests PRIVATE nlohmann_json::nlohmann_json GTest::gtest_main GTest::gmock
    zovrin::warnings)
  target_compile_definitions(zovrin_release_tests PRIVATE ${UPDATE_FIXTURE_DEFS}
    UPDATE_PROBE_OLD="$<TARGET_FILE:update_probe>" UPDATE_PROBE_NEW="$<TARGET_FILE:update_probe_next>"
    ZOVRIN_README="${PROJECT_SOURCE_DIR}/README.md")
  add_dependencies(zovrin_release_tests update_probe update_probe_next)
  gtest_discover_tests(zovrin_release_tests PROPERTIES LABELS process TIMEOUT 180)
endif()
