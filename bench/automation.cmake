# The X11 automation backend typing into our GTK fixture program, and its
# reading commands, on a private X server with a window manager.
if(TARGET zovrin_lib AND TARGET desktop_fixture)
  add_executable(automation_bench automation_bench.cpp)
  target_include_directories(automation_bench PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(automation_bench PRIVATE zovrin::lib PkgConfig::GLIB benchmark::benchmark)
  pkg_check_modules(GIO_BENCH REQUIRED IMPORTED_TARGET gio-2.0)
  target_link_libraries(automation_bench PRIVATE PkgConfig::GIO_BENCH)
  zovrin_use_desktop_fixture(automation_bench)
endif()

# The benchmark itself under test: a failed check is that benchmark's error
# and the others run, and the programs it starts end with it.
if(TARGET automation_bench AND ZOVRIN_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_executable(automation_bench_tests "${PROJECT_SOURCE_DIR}/tests/desktop/keyboard_bench_test.cpp")
  target_compile_definitions(automation_bench_tests PRIVATE AUTOMATION_BENCH="$<TARGET_FILE:automation_bench>")
  target_link_libraries(automation_bench_tests PRIVATE nlohmann_json::nlohmann_json GTest::gtest_main zovrin::warnings)
  add_dependencies(automation_bench_tests automation_bench)
  gtest_discover_tests(automation_bench_tests PROPERTIES LABELS e2e TIMEOUT 300 DISCOVERY_TIMEOUT 60)
endif()
