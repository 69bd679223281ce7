# The script runner's bound on output and the descriptors that children
# inherit: a probe program stands in for osascript and xdg-open, first for
# the runner and the opener in this process, then for the real program on a
# display and a session bus of the test's own.
if(TARGET zovrin_lib)
  add_executable(child_probe fixtures/child_probe.cpp)
  target_link_libraries(child_probe PRIVATE zovrin::warnings)

  add_executable(zovrin_script_cap_tests unit/script_cap_test.cpp)
  target_link_libraries(zovrin_script_cap_tests PRIVATE zovrin::lib GTest::gtest_main GTest::gmock zovrin::warnings)
  target_compile_definitions(zovrin_script_cap_tests PRIVATE
    ZOVRIN_FAKE_TOOLS="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/bin" CHILD_PROBE="$<TARGET_FILE:child_probe>")
  add_dependencies(zovrin_script_cap_tests child_probe)
  gtest_discover_tests(zovrin_script_cap_tests PROPERTIES LABELS unit TIMEOUT 60)

  pkg_check_modules(SCRIPT_PROCESS_GIO REQUIRED IMPORTED_TARGET gio-2.0)
  add_executable(zovrin_child_fd_tests process/child_fd_test.cpp)
  target_link_libraries(zovrin_child_fd_tests PRIVATE PkgConfig::SCRIPT_PROCESS_GIO GTest::gtest_main GTest::gmock
    zovrin::warnings)
  target_compile_definitions(zovrin_child_fd_tests PRIVATE
    ZOVRIN_EXE="$<TARGET_FILE:zovrin>" CHILD_PROBE="$<TARGET_FILE:child_probe>")
  add_dependencies(zovrin_child_fd_tests zovrin child_probe)
  # A display and a bus of its own: it may run beside the other tests.
  gtest_discover_tests(zovrin_child_fd_tests PROPERTIES LABELS process TIMEOUT 120)
endif()
