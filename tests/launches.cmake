# Launches of the real program: GLib's own options change nothing, and a
# later launch reaches the running instance however long it is busy, or
# becomes the instance when the old one quits.
if(TARGET zovrin_lib)
  pkg_check_modules(LAUNCH_GIO REQUIRED IMPORTED_TARGET gio-2.0)

  # This process is the running instance, the real program the later launch.
  get_target_property(_launch_e2e_defs zovrin_e2e_tests COMPILE_DEFINITIONS)
  add_executable(zovrin_launch_handover_tests e2e/harness.cpp e2e/launch_handover_test.cpp)
  target_link_libraries(zovrin_launch_handover_tests PRIVATE zovrin::lib PkgConfig::GTK3 PkgConfig::WEBKIT
    PkgConfig::LAUNCH_GIO GTest::gtest_main GTest::gmock)
  target_compile_definitions(zovrin_launch_handover_tests PRIVATE ${_launch_e2e_defs} ZOVRIN_EXE="$<TARGET_FILE:zovrin>")
  add_dependencies(zovrin_launch_handover_tests zovrin)
  # Holds the product's name on the session bus: one at a time.
  gtest_discover_tests(zovrin_launch_handover_tests PROPERTIES LABELS e2e RUN_SERIAL TRUE TIMEOUT 240
    DISCOVERY_TIMEOUT 60)

  # The real program on both sides, on a display and a bus of each test's
  # own: these may run beside the other tests.
  add_executable(zovrin_launch_process_tests process/launch_process_test.cpp)
  target_link_libraries(zovrin_launch_process_tests PRIVATE PkgConfig::LAUNCH_GIO GTest::gtest_main GTest::gmock
    zovrin::warnings)
  target_compile_definitions(zovrin_launch_process_tests PRIVATE ZOVRIN_EXE="$<TARGET_FILE:zovrin>")
  add_dependencies(zovrin_launch_process_tests zovrin)
  gtest_discover_tests(zovrin_launch_process_tests PROPERTIES LABELS process TIMEOUT 240)
endif()

# Quit at many moments of the real program's first seconds, with exit
# handlers made slow by a preloaded library.
if(TARGET zovrin)
  pkg_check_modules(QUIT_GIO REQUIRED IMPORTED_TARGET gio-2.0)
  add_library(zovrin_slow_exit MODULE process/slow_exit_preload.cpp)
  target_link_libraries(zovrin_slow_exit PRIVATE zovrin::warnings)
  add_executable(zovrin_quit_process_tests process/quit_process_test.cpp)
  target_link_libraries(zovrin_quit_process_tests PRIVATE PkgConfig::QUIT_GIO GTest::gtest_main zovrin::warnings)
  target_compile_definitions(zovrin_quit_process_tests PRIVATE ZOVRIN_EXE="$<TARGET_FILE:zovrin>"
    SLOW_EXIT_LIBRARY="$<TARGET_FILE:zovrin_slow_exit>")
  add_dependencies(zovrin_quit_process_tests zovrin zovrin_slow_exit)
  # A display and a bus of its own: it may run beside the other tests.
  gtest_discover_tests(zovrin_quit_process_tests PROPERTIES LABELS process TIMEOUT 600)
endif()
