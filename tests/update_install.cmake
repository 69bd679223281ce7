# Installs cut short by failures, kills and Quit, with real processes: the
# install probe stops the real install code at a chosen step.
if(TARGET zovrin_lib)
  add_executable(install_probe fixtures/install_probe.cpp)
  target_link_libraries(install_probe PRIVATE zovrin::lib zovrin::warnings)
  add_executable(zovrin_install_tests update/fixture.cpp update/install_test.cpp)
  target_link_libraries(zovrin_install_tests PRIVATE zovrin::update GTest::gtest_main GTest::gmock zovrin::warnings)
  target_compile_definitions(zovrin_install_tests PRIVATE ${UPDATE_FIXTURE_DEFS}
    INSTALL_PROBE="$<TARGET_FILE:install_probe>" UPDATE_PROBE_OLD="$<TARGET_FILE:update_probe>")
  add_dependencies(zovrin_install_tests install_probe update_probe)
  gtest_discover_tests(zovrin_install_tests PROPERTIES LABELS process TIMEOUT 180)
  # Remounts, clean-ups that half fail, two installs at once, the program
  # started over an install that must be undone.
  add_executable(zovrin_install_recovery_tests update/fixture.cpp update/install_recovery_test.cpp)
  target_link_libraries(zovrin_install_recovery_tests PRIVATE GTest::gtest_main GTest::gmock zovrin::warnings)
  target_compile_definitions(zovrin_install_recovery_tests PRIVATE ${UPDATE_FIXTURE_DEFS}
    INSTALL_PROBE="$<TARGET_FILE:install_probe>" UPDATE_PROBE_OLD="$<TARGET_FILE:update_probe>"
    UPDATE_PROBE_NEW="$<TARGET_FILE:update_probe_next>")
  add_dependencies(zovrin_install_recovery_tests install_probe update_probe update_probe_next)
  gtest_discover_tests(zovrin_install_recovery_tests PROPERTIES LABELS process TIMEOUT 180)
endif()
