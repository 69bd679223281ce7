# How the real program ends on SIGTERM, SIGINT and SIGHUP (a probe of the
# application library runs a script and an install step meanwhile), and
# where its web process module goes when the runtime folder cannot serve.
if(TARGET zovrin_lib)
  pkg_check_modules(PROGRAM_END_GIO REQUIRED IMPORTED_TARGET gio-2.0)
  add_executable(signal_probe process/signal_probe.cpp)
  target_link_libraries(signal_probe PRIVATE zovrin::lib zovrin::warnings)
  add_executable(zovrin_program_end_tests process/signal_process_test.cpp process/runtime_folder_test.cpp)
  target_link_libraries(zovrin_program_end_tests PRIVATE PkgConfig::PROGRAM_END_GIO GTest::gtest_main
    zovrin::warnings)
  target_compile_definitions(zovrin_program_end_tests PRIVATE ZOVRIN_EXE="$<TARGET_FILE:zovrin>"
    SIGNAL_PROBE="$<TARGET_FILE:signal_probe>" ZOVRIN_FAKE_TOOLS="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/bin")
  add_dependencies(zovrin_program_end_tests zovrin signal_probe)
  # A display and a bus of each test's own: they may run beside the others.
  gtest_discover_tests(zovrin_program_end_tests PROPERTIES LABELS process TIMEOUT 300)
endif()
